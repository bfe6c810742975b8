// The snapshot of the host's CAM state that both hole commands start from.  A missing
// precondition is told to the user and gives None; host failures reach the caller.
#include "orlet.hpp"

namespace orlet {

// The first active setup in the host's order wins. It is borrowed into an owning object because
// the loop's handle holds no reference of its own.
nb::object find_active_setup(nb::handle cam_obj) {
    for (nb::handle setup : cam_obj.attr("setups"))
        if (truthy(setup.attr("isActive")))
            return nb::borrow(setup);
    return nb::none();
}

// The checks run in order of dependence: document, CAM product, setup, models. None means the user
// has already been told why, so a caller can simply stop.
nb::object helper_get_cam_context(nb::handle app) {
    nb::object ui = app.attr("userInterface");
    nb::object doc = app.attr("activeDocument");
    if (!truthy(doc)) {
        message_box(ui, "Please open a model file.");
        return nb::none();
    }
    nb::object cam = doc.attr("products").attr("itemByProductType")("CAMProductType");
    if (!truthy(cam)) {
        message_box(ui, "CAM Product not accessible.");
        return nb::none();
    }
    nb::object setup = find_active_setup(cam);
    if (!truthy(setup)) {
        message_box(ui, "Please activate a CAM Setup.");
        return nb::none();
    }
    // Origin first, then the x, y and z axes, the order setWithCoordinateSystem takes them in
    // below.
    nb::tuple axes =
        unpack_exactly(setup.attr("workCoordinateSystem").attr("getAsCoordinateSystem")(), 4);
    nb::object wcs_matrix = module_value("adsk").attr("core").attr("Matrix3D").attr("create")();
    nb::object origin = axes[0], x_axis = axes[1], y_axis = axes[2], z_axis = axes[3];
    wcs_matrix.attr("setWithCoordinateSystem")(origin, x_axis, y_axis, z_axis);
    // invert works in place, hence the copy. The matrix built above takes setup coordinates to
    // model coordinates, and its inverse goes the other way: with the origin at (10, 0, 0) and
    // unturned axes, model point (12, 0, 0) becomes (2, 0, 0).
    nb::object model_to_wcs = wcs_matrix.attr("copy")();
    model_to_wcs.attr("invert")();

    nb::object models = setup.attr("models");
    if (equals(models.attr("count"), nb::int_(0))) {
        message_box(ui, "No models found in the active setup.");
        return nb::none();
    }
    nb::dict context;
    context["app"] = app;
    context["ui"] = ui;
    context["doc"] = doc;
    context["cam"] = cam;
    context["setup"] = setup;
    context["setup_z_axis"] = z_axis;
    context["modelToWcsTransform"] = model_to_wcs;
    return context;
}

}  // namespace orlet
