#pragma once
// The shared widgets of the interface in one include: the rounded button and shape routine, the
// card container, the help bubble and the persistent thumbnail store.

#include "kestrix/ui_modals/contextual_tooltip.hpp"
#include "kestrix/ui_modals/modern_card.hpp"
#include "kestrix/ui_modals/rounded_button.hpp"
#include "kestrix/ui_modals/thumb_store.hpp"
#include "kestrix/ui_modals/widget_options.hpp"
