// The steps every operation creator shares: the result collection, tool queries, operation
// inputs, parameter and face writes, adding, and the failure path.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "orlet.hpp"
#include "records.hpp"

namespace orlet::machining {

// A new, empty host object collection (adsk.core.ObjectCollection.create()).
nb::object new_collection();

// The first tool the host matches in `library` for the tool kind and, when given, the
// diameter and thread pitch (cm), criteria in that order; when the query finds nothing, an
// empty object (test with is_valid()), the one form of "no tool" wherever a tool is looked
// for.  No tolerance of our own: the host decides.
nb::object query_tool(const nb::handle &library, nb::handle tool_type,
                      std::optional<double> diameter_cm = std::nullopt,
                      std::optional<double> pitch_cm = std::nullopt);

// All results of such a query (the host's result object, tested for truth by the caller).
nb::object query_tools(const nb::handle &library, nb::handle tool_type,
                       std::optional<double> diameter_cm = std::nullopt,
                       std::optional<double> pitch_cm = std::nullopt);

// setup.operations.createInput(strategy) with its tool and display name set, in that order.
nb::object new_operation_input(const nb::handle &setup, nb::handle strategy,
                               const nb::handle &tool, const nb::handle &display_name);
nb::object new_operation_input(const nb::handle &setup, nb::handle strategy,
                               const nb::handle &tool, const std::string &display_name);

// The parameter writer of the creators and of feeds and speeds.  The writes take the
// `parameters` of the input or operation, read once by the caller after it has set the tool
// and the name: the host gives the same collection at every read.

// parameters.itemByName(name).expression = expression, the look-up not tested: a missing
// parameter fails (the creator's failure path takes over).
void write_parameter(const nb::handle &parameters, nb::handle name, nb::handle expression);
void write_parameter(const nb::handle &parameters, nb::handle name, const std::string &expression);

// Only if present: parameters that are written together or not at all.  Each is looked up in
// turn, all of them before any is written; when one is missing none is written and the
// result is false.
struct ParameterWrite {
    ParameterWrite(nb::handle name, nb::handle expression);
    ParameterWrite(nb::handle name, const std::string &expression);
    nb::handle name;
    nb::object expression;
};
bool write_parameters_if_present(const nb::handle &parameters,
                                 std::initializer_list<ParameterWrite> writes);

// The same for one parameter: skipped when it is not there; true when it was written.
bool write_parameter_if_present(const nb::handle &parameters, nb::handle name,
                                nb::handle expression);
bool write_parameter_if_present(const nb::handle &parameters, nb::handle name,
                                const std::string &expression);

// parameters.itemByName(name).value.value = faces (a plain list of host faces).
void write_faces(const nb::handle &parameters, nb::handle name, const nb::handle &faces);

// folder_ops.add(op_input); a true result is added to `ops`.  Returns the host's result.
nb::object add_operation(const nb::handle &folder_ops, const nb::handle &op_input,
                         const nb::handle &ops);

// The spot-drill operation of the drilling and tap-drill jobs over `faces` (nothing when the
// list is empty or the library has no spot drill).
void add_spot_drill(const nb::handle &faces, nb::handle display_name, const nb::handle &setup,
                    const nb::handle &library, const nb::handle &material_db, const nb::handle &ui,
                    const nb::handle &folder_ops, const nb::handle &ops);

// A deep-drilling operation down to the hole bottom, the drill tip through it or not, over
// `faces` (drilling and tap-drill jobs).
void add_deep_drilling(const nb::handle &tool, const std::string &display_name, bool tip_through,
                       const nb::handle &faces, const nb::handle &setup,
                       const nb::handle &material_db, const nb::handle &ui,
                       const nb::handle &folder_ops, const nb::handle &ops);

// A hole of the thread jobs that has both thread data and a tap face (read in that order;
// others are passed over), with its designation.
struct ThreadedHole {
    nb::object designation;
    nb::object thread_data;
    nb::object tap_face;
};
std::optional<ThreadedHole> threaded_hole(const nb::handle &hole);

// Element `index` of a thread table row, converted from mm to cm.
double thread_cm(const nb::handle &thread_data, int index);

// Runs a creator's body as one guarded block.  The body fills the result collection it is
// given, made first inside the block.  On any failure the box "CAM Operation (<job>)
// Failed:\n" + stack trace is shown through `ui` untested, and the collection is returned
// with the operations already added, so that the run still generates and counts them (a new
// empty one when the collection itself could not be made).
template <class Body>
nb::object run_creator(const char *where, const char *job, const nb::handle &ui, Body &&body) {
    nb::object ops;
    nb::object failure_ui = nb::borrow(ui);
    std::string prefix = std::string("CAM Operation (") + job + ") Failed:\n";
    run_guarded(
        where, prefix.c_str(), failure_ui,
        [&] {
            ops = new_collection();
            body(ops);
        },
        FailureBox::Always);
    return ops.is_valid() ? ops : new_collection();
}

}  // namespace orlet::machining
