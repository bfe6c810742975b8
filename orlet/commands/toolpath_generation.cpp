// The end of the hole-making run: one toolpath request for every new operation, a progress
// dialog whose bar keeps moving while the host works, and the closing message.
#include "commands/hole_making.hpp"

namespace orlet {

void generate_toolpaths(const nb::handle &all_ops, const nb::handle &context,
                        const nb::handle &ui) {
    nb::object count = all_ops.attr("count");
    if (equals(count, nb::int_(0))) {
        message_box(ui,
                    "No operations created. Check selections, hole types, and tool availability.");
        return;
    }
    nb::object cam = context["cam"];
    nb::object future = cam.attr("generateToolpath")(all_ops);
    nb::object progress = ui.attr("createProgressDialog")();
    try {
        nb::object title_count = all_ops.attr("count");
        std::string count_text = str_utf8(title_count);
        progress.attr("show")(to_str("Generating " + count_text + " Toolpaths"), "Please wait...",
                              0, 100);

        int fake_pct = 0;
        while (!truthy(future.attr("isGenerationCompleted"))) {
            if (truthy(progress.attr("wasCancelled"))) {
                // The host's generation goes on; the user chose not to wait for it.
                progress.attr("hide")();
                return;
            }
            fake_pct = (fake_pct + 2) % 100;
            progress.attr("progressValue") = fake_pct;
            module_value("adsk").attr("doEvents")();
            module_value("time").attr("sleep")(0.007);
        }
    } catch (...) {
        // A failure box must not stand behind a dialog that still says "Please wait...".
        dorvin::quietly([&] { progress.attr("hide")(); });
        throw;
    }
    progress.attr("hide")();
    nb::object final_count = all_ops.attr("count");
    message_box(ui, "Perforator completed: " + str_utf8(final_count) + " operation(s) created!");
}

}  // namespace orlet
