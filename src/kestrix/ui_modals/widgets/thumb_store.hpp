#pragma once
// The persistent thumbnail store is a library of its own (thumb_store/), so that plain C++
// picture builders below the windows can use it.
#include "kestrix/ui_modals/widgets/thumb_store/thumb_store.hpp"
