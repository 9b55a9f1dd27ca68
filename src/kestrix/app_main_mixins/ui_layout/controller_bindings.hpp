#pragma once
// Points a controller environment at the widgets of the main window, and the window's controls
// at the controllers: the lookups read the window's attributes when they are called, so the
// environment may be bound before the window is built (the build itself fills the structure
// list and paints the profile buttons through the controllers).

#include "kestrix/app_main_mixins/shared/controller_env.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_env.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_widgets.hpp"

namespace kestrix {

// Sets env.widget, env.button and env.diag_tile to look into `w`. `w` must outlive `env`.
void bind_main_window_widgets(ControllerEnv& env, MainWindowWidgets& w);

// Sets the controller operations of `calls` (the folder, profile and media-option controls) to
// the controllers, working on `env`. `env` must outlive the window's controls.
void bind_controller_calls(LayoutCalls& calls, ControllerEnv& env);

}  // namespace kestrix
