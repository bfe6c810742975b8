// Hole detection and classification: cylinder faces parallel to the setup's Z axis, grouped
// by their axis position in work coordinates, ordered top to bottom, kept when the top face
// opens towards +Z, walked down by diameter and matched against the thread table.
//
// Host calls dominate the cost, so each host value is asked for once and kept: a face's
// geometry and circular edges found while collecting serve the accessibility test and the
// diameter walk as well.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "orlet.hpp"

namespace orlet {

namespace {

constexpr double kAxisParallelMin = 0.9999;
constexpr double kOpensUpwardMin = 0.5;
constexpr double kDuplicateDiameterCm = 0.00001;
constexpr double kThreadWindowWideningMm = 0.00001;
constexpr double kTapFaceMatchCm = 0.000001;

struct Segment {
    nb::object face;
    nb::object geometry;                   // the face's cylinder
    std::vector<nb::object> circle_edges;  // in the host's order
    double z;                              // work coordinates, unrounded
};

struct ThreadWindow {
    nb::object designation;
    nb::object row;
    double lower_mm;
    double upper_mm;
};

struct Key {
    double x, y;
    bool operator==(const Key &other) const { return x == other.x && y == other.y; }
};

struct KeyHash {
    size_t operator()(const Key &key) const {
        size_t hx = std::hash<std::uint64_t>()(std::bit_cast<std::uint64_t>(key.x));
        size_t hy = std::hash<std::uint64_t>()(std::bit_cast<std::uint64_t>(key.y));
        return hx ^ (hy + 0x9e3779b97f4a7c15ULL + (hx << 6) + (hx >> 2));
    }
};

bool is_instance(const nb::handle &value, const nb::handle &type) {
    int result = PyObject_IsInstance(value.ptr(), type.ptr());
    if (result < 0)
        throw nb::python_error();
    return result != 0;
}

class HoleAnalysis {
  public:
    HoleAnalysis(nb::handle setup_z_axis, nb::handle model_to_wcs)
        : z_axis_(nb::borrow(setup_z_axis)), model_to_wcs_(nb::borrow(model_to_wcs)) {
        nb::object adsk = module_value("adsk");
        core_ = adsk.attr(attr_name<"core">());
        fusion_ = adsk.attr(attr_name<"fusion">());
        // The host's static functions, looked up once: the calls themselves are made per face.
        cylinder_cast_ = core_.attr(attr_name<"Cylinder">()).attr(attr_name<"cast">());
        circle_cast_ = core_.attr(attr_name<"Circle3D">()).attr(attr_name<"cast">());
        cylinder_type_ = module_value("SurfaceTypes").attr(attr_name<"CylinderSurfaceType">());
        circle_type_ = module_value("Curve3DTypes").attr(attr_name<"Circle3DCurveType">());
        for (nb::handle item : module_value("THREAD_RANGES").attr(attr_name<"items">())()) {
            nb::object row = item[1];
            threads_.push_back({item[0], row, as_double(row[0]), as_double(row[1])});
        }
    }

    nb::object run(nb::handle models) {
        std::vector<nb::object> bodies = collect_bodies(models);
        for (const nb::object &body : bodies)
            for (nb::handle face : body.attr(attr_name<"faces">()))
                collect_segment(face);

        nb::list holes;
        for (std::vector<size_t> &group : groups_) {
            nb::object hole = analyse_group(group);
            if (hole.is_valid())
                holes.append(hole);
        }
        if (nb::len(holes) == 0)
            return nb::none();
        return holes;
    }

  private:
    std::vector<nb::object> collect_bodies(nb::handle models) {
        nb::object body_type = fusion_.attr(attr_name<"BRepBody">());
        nb::object occurrence_type = fusion_.attr(attr_name<"Occurrence">());
        std::vector<nb::object> bodies;
        for (nb::handle model : models) {
            if (is_instance(model, body_type)) {
                bodies.push_back(nb::borrow(model));
            } else if (is_instance(model, occurrence_type)) {
                nb::object proxy = model.attr(attr_name<"createForAssemblyContext">())(
                    core_.attr(attr_name<"Matrix3D">()).attr(attr_name<"create">())());
                if (truthy(proxy))
                    for (nb::handle body : proxy.attr(attr_name<"bRepBodies">()))
                        bodies.push_back(nb::borrow(body));
            }
        }
        return bodies;
    }

    void collect_segment(nb::handle face) {
        nb::object geometry = face.attr(attr_name<"geometry">());
        if (!equals(geometry.attr(attr_name<"surfaceType">()), cylinder_type_))
            return;
        nb::object axis = cylinder_cast_(geometry).attr(attr_name<"axis">());
        if (std::fabs(as_double(axis.attr(attr_name<"dotProduct">())(z_axis_))) < kAxisParallelMin)
            return;

        Segment segment{nb::borrow(face), geometry, {}, 0.0};
        nb::object first_circle;
        for (nb::handle edge : face.attr(attr_name<"edges">())) {
            nb::object curve = edge.attr(attr_name<"geometry">());
            if (!equals(curve.attr(attr_name<"curveType">()), circle_type_))
                continue;
            if (!first_circle.is_valid())
                first_circle = curve;
            segment.circle_edges.push_back(nb::borrow(edge));
        }
        if (segment.circle_edges.empty())
            return;  // a partial cylinder bounded by arcs and lines is no hole wall

        nb::object point =
            circle_cast_(first_circle).attr(attr_name<"center">()).attr(attr_name<"copy">())();
        point.attr(attr_name<"transformBy">())(model_to_wcs_);
        // Adding zero turns a rounded minus zero into zero, which the key must treat alike.
        Key key{round6(as_double(point.attr(attr_name<"x">()))) + 0.0,
                round6(as_double(point.attr(attr_name<"y">()))) + 0.0};
        segment.z = as_double(point.attr(attr_name<"z">()));

        auto [place, is_new] = group_of_key_.try_emplace(key, groups_.size());
        if (is_new)
            groups_.emplace_back();
        groups_[place->second].push_back(segments_.size());
        segments_.push_back(std::move(segment));
    }

    // Some face meeting the top cylinder along one of its circles, other than a cylinder,
    // faces the setup's +Z side.
    bool opens_upward(const Segment &top) {
        std::optional<nb::object> top_token;
        for (const nb::object &edge : top.circle_edges) {
            for (nb::handle adjacent : edge.attr(attr_name<"faces">())) {
                if (!top_token)
                    top_token = top.face.attr(attr_name<"entityToken">());
                if (equals(adjacent.attr(attr_name<"entityToken">()), *top_token))
                    continue;
                if (equals(adjacent.attr(attr_name<"geometry">()).attr(attr_name<"surfaceType">()),
                           cylinder_type_))
                    continue;
                nb::object evaluator = adjacent.attr(attr_name<"evaluator">());
                nb::object point = edge.attr(attr_name<"pointOnEdge">());
                nb::object normal =
                    unpack_exactly(evaluator.attr(attr_name<"getNormalAtPoint">())(point), 2)[1];
                if (as_double(normal.attr(attr_name<"dotProduct">())(z_axis_)) > kOpensUpwardMin)
                    return true;
            }
        }
        return false;
    }

    nb::object analyse_group(std::vector<size_t> &group) {
        std::stable_sort(group.begin(), group.end(), [&](size_t a, size_t b) {
            return number_after(segments_[a].z, segments_[b].z);
        });
        const Segment &top = segments_[group.front()];
        if (!opens_upward(top))
            return nb::object();

        // Walk down: keep each new, smaller diameter; the first wider face ends the hole.
        std::vector<const Segment *> faces;
        std::vector<double> diameters;
        double previous = std::numeric_limits<double>::infinity();
        for (size_t index : group) {
            const Segment &segment = segments_[index];
            double diameter = round6(as_double(segment.geometry.attr(attr_name<"radius">())) * 2.0);
            if (diameter > previous)
                break;
            bool duplicate = std::any_of(diameters.begin(), diameters.end(), [&](double kept) {
                return std::fabs(diameter - kept) < kDuplicateDiameterCm;
            });
            if (duplicate)
                continue;
            faces.push_back(&segment);
            diameters.push_back(diameter);
            previous = diameter;
        }
        return build_record(faces, diameters);
    }

    nb::object build_record(const std::vector<const Segment *> &faces,
                            const std::vector<double> &diameters) {
        size_t count = faces.size();
        double min_diameter_cm = *std::min_element(diameters.begin(), diameters.end());
        double min_diameter_mm = min_diameter_cm * 10.0;

        const ThreadWindow *thread = nullptr;
        for (const ThreadWindow &window : threads_) {
            if (min_diameter_mm >= window.lower_mm - kThreadWindowWideningMm &&
                min_diameter_mm <= window.upper_mm + kThreadWindowWideningMm) {
                thread = &window;
                break;
            }
        }

        nb::str type_text(count == 1 ? "Simple Hole" : "Counterbore");
        if (thread)
            type_text = nb::str("{} (Thread Match: {})").format(type_text, thread->designation);

        nb::object tap_face;
        for (size_t i = 0; i < count; ++i) {
            if (std::fabs(diameters[i] - min_diameter_cm) < kTapFaceMatchCm) {
                tap_face = faces[i]->face;
                break;
            }
        }

        nb::list all_faces, segments, actual, report;
        std::vector<nb::object> diameter_values;
        for (size_t i = 0; i < count; ++i) {
            all_faces.append(faces[i]->face);
            nb::dict info;
            info[attr_name<"face">()] = faces[i]->face;
            info[attr_name<"is_through">()] = nb::bool_(count == 1 || i == count - 1);
            segments.append(info);
            diameter_values.push_back(nb::float_(diameters[i]));
            actual.append(diameter_values.back());
        }
        std::vector<size_t> largest_first(count);
        for (size_t i = 0; i < count; ++i)
            largest_first[i] = i;
        std::stable_sort(largest_first.begin(), largest_first.end(), [&](size_t a, size_t b) {
            return number_after(diameters[a], diameters[b]);
        });
        for (size_t i : largest_first)
            report.append(diameter_values[i]);

        nb::dict hole;
        hole[attr_name<"all_faces">()] = all_faces;
        hole[attr_name<"is_through_segments">()] = segments;
        hole[attr_name<"actual_diameters_cm">()] = actual;
        hole[attr_name<"is_tapped">()] = nb::bool_(thread != nullptr);
        hole[attr_name<"thread_data">()] = thread ? thread->row : nb::none();
        hole[attr_name<"tap_face">()] = tap_face.is_valid() ? tap_face : nb::none();
        hole[attr_name<"thread_designation">()] =
            thread ? nb::object(thread->designation) : nb::object(nb::str(""));
        hole[attr_name<"report_type_str">()] = type_text;
        hole[attr_name<"report_diameters">()] = report;
        return hole;
    }

    nb::object z_axis_, model_to_wcs_, core_, fusion_, cylinder_cast_, circle_cast_;
    nb::object cylinder_type_, circle_type_;
    std::vector<ThreadWindow> threads_;
    std::vector<Segment> segments_;
    std::vector<std::vector<size_t>> groups_;  // segment indices, in order of first discovery
    std::unordered_map<Key, size_t, KeyHash> group_of_key_;
};

}  // namespace

nb::object helper_analyze_all_holes(nb::handle /*setup*/, nb::handle models,
                                    nb::handle setup_z_axis, nb::handle model_to_wcs_transform,
                                    nb::handle ui) {
    nb::object result = nb::none();
    nb::object failure_ui = nb::borrow(ui);
    run_guarded(
        "_helper_analyze_all_holes", "Hole Analysis Failed:\n", failure_ui,
        [&] { result = HoleAnalysis(setup_z_axis, model_to_wcs_transform).run(models); },
        FailureBox::Always);
    return result;
}

}  // namespace orlet
