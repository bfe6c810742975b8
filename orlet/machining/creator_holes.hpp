// What each operation creator reads of its holes.  A bound creator function takes these from
// the list it is given, at the points where it reads the records; the job phase takes them
// for every creator in its one walk over the analysed records, each record read while it is
// at hand, instead of walking them all again in every creator.  Each `take` reads one record
// (a HoleRecord) in the creator's order of reading.
//
// Each creator is one function for both: given its holes already taken (`taken`), it skips
// its own walks over `holes_list` and its test of the list, and is otherwise the bound
// creator, guarded block, order of host calls and failure box alike.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "creator_steps.hpp"

namespace orlet::machining {

// --- drilling -------------------------------------------------------------------------------

// Diameter (cm, rounded to 6 decimals), then blind before through.
using DrillGroupKey = std::pair<double, bool>;
struct DrillGroupOrder {
    bool operator()(const DrillGroupKey &a, const DrillGroupKey &b) const;
};

struct DrillingHoles {
    struct Segment {
        nb::object face;
        bool is_through;
    };
    nb::list center_drill_faces;    // every face of every hole, each hole top to bottom
    std::vector<Segment> segments;  // every segment of every hole, in the same order
    size_t holes = 0;

    void take_faces(const nb::handle &hole);
    void take_segments(const nb::handle &hole);
    // The wider faces of a tapped counterbore (every face above its tap face, which is the
    // last), drilled as an untapped counterbore's would be; each is blind, since the hole
    // goes on below it.  The job phase's own hole: no record has these.
    void take_counterbore_over_tap(const nb::handle &all_faces);
};

// --- tap drills -----------------------------------------------------------------------------

// Tap drill (cm, 6 decimals), then the thread's name.
using TapDrillKey = std::pair<double, std::string>;
struct TapDrillOrder {
    bool operator()(const TapDrillKey &a, const TapDrillKey &b) const;
};

struct TapDrillHoles {
    nb::list center_drill_faces;
    std::map<TapDrillKey, nb::list, TapDrillOrder> groups;
    size_t holes = 0;

    void take_faces(const nb::handle &hole);
    // A hole with thread data goes to its thread's drill with all of its faces.
    void take_thread(const nb::handle &hole);
};

// --- tapping --------------------------------------------------------------------------------

// Designation, nominal diameter (cm), pitch (cm).
using TapKey = std::tuple<std::string, double, double>;
struct TapOrder {
    bool operator()(const TapKey &a, const TapKey &b) const;
};

struct TappingHoles {
    std::map<TapKey, nb::list, TapOrder> grouped_by_thread;

    // A hole with both thread data and a tap face; others are passed over.
    void take(const nb::handle &hole);
};

// --- thread milling -------------------------------------------------------------------------

struct MillKey {
    std::string designation;
    double nominal_cm;
    double pitch_cm;
    double tap_drill_cm;
};
// Designation by character code, then nominal diameter, pitch and tap drill.
struct MillOrder {
    bool operator()(const MillKey &a, const MillKey &b) const;
};

struct ThreadMillingHoles {
    std::map<MillKey, nb::list, MillOrder> grouped_by_thread;

    // A hole with both thread data and a tap face; others are passed over.
    void take(const nb::handle &hole);
};

// --- bore milling and chamfer ---------------------------------------------------------------

// The top face of every hole that has faces, in the holes' order.
struct TopFaces {
    std::vector<nb::object> faces;
    size_t holes = 0;

    void take(const nb::handle &hole);
};

// The holes a creator works on: those the job phase took, else its own, taken from its list
// by `take`.  A creator that reads its records in two walks (drilling, tap drills) calls it
// once per walk with that walk's step, the second walk after the operations the first one
// serves are added, as the creator reads its list.
template <class Holes>
Holes &taken_or_own(Holes *taken, Holes &own, const nb::handle &holes_list,
                    void (Holes::*take)(const nb::handle &) = &Holes::take) {
    if (taken)
        return *taken;
    for_each_item(holes_list, [&](const nb::object &hole) { (own.*take)(hole); });
    return own;
}

// --- the creators ---------------------------------------------------------------------------

nb::object create_drilling_ops(const nb::handle &holes_list, DrillingHoles *taken,
                               const nb::handle &setup, const nb::handle &library,
                               const nb::handle &material_db, const nb::handle &ui,
                               const nb::handle &folder_ops);
nb::object create_tap_drills(const nb::handle &holes_list, TapDrillHoles *taken,
                             const nb::handle &setup, const nb::handle &library,
                             const nb::handle &material_db, const nb::handle &ui,
                             const nb::handle &folder_ops);
nb::object create_tapping_ops(const nb::handle &holes_list, TappingHoles *taken,
                              const nb::handle &setup, const nb::handle &library,
                              const nb::handle &material_db, const nb::handle &ui,
                              const nb::handle &folder_ops);
nb::object create_thread_milling_ops(const nb::handle &holes_list, ThreadMillingHoles *taken,
                                     const nb::handle &setup, const nb::handle &library,
                                     const nb::handle &material_db, const nb::handle &ui,
                                     const nb::handle &folder_ops);
nb::object create_bore_milling_ops(const nb::handle &holes_list, TopFaces *taken,
                                   const nb::handle &setup, const nb::handle &library,
                                   const nb::handle &material_db,
                                   const nb::handle &roughing_dia_mm,
                                   const nb::handle &finishing_dia_mm, const nb::handle &ui,
                                   const nb::handle &folder_ops);
nb::object create_chamfer_ops(const nb::handle &holes_list, TopFaces *taken,
                              const nb::handle &spot_drill_tool, const nb::handle &setup,
                              const nb::handle &material_db, const nb::handle &ui,
                              const nb::handle &folder_ops);

}  // namespace orlet::machining
