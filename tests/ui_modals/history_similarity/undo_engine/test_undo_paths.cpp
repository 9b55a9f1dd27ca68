#include <gtest/gtest.h>
#include "kestrix/ui_modals/history_similarity/undo_engine/undo_paths.hpp"
