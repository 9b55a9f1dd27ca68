// The messenger and voice-note fragments are looked for in the file name of a path alone.

#include <gtest/gtest.h>

#include "kestrix/io_atomic/files/media_names.hpp"

using namespace kestrix;

TEST(MediaNames, NameFragments) {
  EXPECT_TRUE(is_messenger_name("WhatsApp Image 2023-01-02 at 10.11.12.jpeg"));
  EXPECT_FALSE(is_voice_note_name("WhatsApp Image 2023-01-02 at 10.11.12.jpeg"));
  EXPECT_TRUE(is_messenger_name("/x/PTT-WA0001.opus"));
  EXPECT_TRUE(is_voice_note_name("/x/PTT-WA0001.opus"));
  EXPECT_FALSE(is_messenger_name("/whatsapp image/holiday.jpg"));  // only the base name counts
  EXPECT_FALSE(is_messenger_name("holiday.jpg"));
}
