#pragma once
// The shared widgets of the interface in one include: the rounded button and shape routine, the
// card container, the help bubble and the persistent thumbnail store.

#include "kestrix/ui_modals/widgets/contextual_tooltip.hpp"
#include "kestrix/ui_modals/widgets/modern_card.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"
