// Messenger media from the path text: the file-name test and the folder origin with its tail.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"

using namespace kestrix;

namespace {

// Puts both fields into one string so that a table row needs a single expected text. A found
// origin always contains " | " and so cannot be mistaken for "none".
std::string shown(const std::optional<MessengerOrigin>& o) { return o ? o->app + " | " + o->sub_path : "none"; }

}  // namespace

// Case is ignored, and a date run of six to eight digits is accepted between '-' or '_': the rows
// and the check at the end hold 6, 7 and 8.
TEST(MessengerFileNameTest, Table) {
  for (const char* name : {"Screenshot_20170123.png", "sticker_12.webp", "IMG-20170123-WA0005.jpg",
                           "IMG-20240101-WA0001.jpg", "/x/VID-20231231-WA12.mp4", "x_aud_1234567_wa3.opus", "PTT-20200101-WA0001.opus",
                           "telegram_123.jpg", "FB_IMG_1.jpg", "my_img-20170123-wa1.jpg", "C:\\\\a\\\\WhatsApp Image 2020.jpeg",
                           "holiday img-20170123-wa1.jpg"}) {
    EXPECT_TRUE(is_messenger_or_social_filename(name)) << name;
  }
  // Near misses: five and nine digits fall just outside the accepted run, and a letter directly
  // before "img" spoils the match, where '_' or a blank does not. Messenger words in a folder name
  // do not count, as only the last segment is tested.
  for (const char* name : {"DSC_0001.jpg", "IMG_20240101_120000.jpg", "wa00/holiday.jpg", "/whatsapp image/holiday.jpg",
                           "photo.jpg", "ximg-20240101-wa1.jpg", "myimg-20170123-wa1.jpg", "img-12345-wa1.jpg",
                           "img-123456789-wa1.jpg", ""}) {
    EXPECT_FALSE(is_messenger_or_social_filename(name)) << name;
  }
  // The digits of the date may be of any script; the typographic apostrophe plays no part here.
  EXPECT_TRUE(is_messenger_or_social_filename("img-\xd9\xa2\xd9\xa0\xd9\xa1\xd9\xa7\xd9\xa0\xd9\xa1-wa1.jpg"));
}

TEST(MessengerOriginTest, Table) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\Users\\A\\Phone\\WhatsApp\\Media\\WhatsApp Images\\Sent\\IMG-20170123-WA0005.jpg", "WhatsApp | WhatsApp Images/Sent"},
      {"/p/WhatsApp Images/Sent/2019/Trip/x.jpg", "WhatsApp | WhatsApp Images/Sent/2019"},
      {"/p/WhatsApp Images/Media/Private/x.jpg", "WhatsApp | WhatsApp Images/Private"},
      {"\\\\?\\C:\\Users\\A\\Phone\\WhatsApp\\Media\\WhatsApp Images\\Sent\\x.jpg", "WhatsApp | WhatsApp Images/Sent"},
      {"/p/com.whatsapp/WhatsApp/Media/clip.mp4", "WhatsApp | WhatsApp Video"},
      {"/p/com.whatsapp/WhatsApp/Media/voice.opus", "WhatsApp | WhatsApp Audio"},
      {"/p/com.whatsapp/WhatsApp/Media/x.jpg", "WhatsApp | WhatsApp Images"},
      {"/p/WhatsApp/Backups/x.jpg", "WhatsApp | Backups"},
      {"/p/Telegram/WhatsApp Images/x.jpg", "WhatsApp | WhatsApp Images"},
      {"/p/WhatsApp Images/Telegram/x.jpg", "WhatsApp | WhatsApp Images/Telegram"},
      {"/p/org.telegram.messenger/cache/x.jpg", "Telegram | Telegram/cache"},
      {"/p/Telegram Video/x.mp4", "Telegram | Telegram Video"},
      {"/p/Viber/Skype/x.jpg", "Skype | Skype"},
      {"/p/LiNe/x.jpg", "LINE | LINE"},
      {"/p/Lines/x.jpg", "none"},
      {"/p/ WhatsApp Images /  Sent  /x.jpg", "WhatsApp | WhatsApp Images/Sent"},
      {"/lib/Kestrix Messengers/WhatsApp/WhatsApp Images/IMG-20170123-WA0005.jpg", "none"},
      {"/lib/KESTRIX documents/x/IMG-20170123-WA0005.jpg", "none"},
      {"D:\\kestrix quarantine\\Signal\\x.jpg", "none"},
      {"/p/loose/IMG-20170123-WA0005.jpg", "WhatsApp | WhatsApp Images"},
      {"/p/loose/IMG-20170123-WA0005.mp4", "WhatsApp | WhatsApp Video"},
      {"/p/loose/PTT-20170123-WA0005.opus", "WhatsApp | WhatsApp Audio"},
      {"/p/loose/WhatsApp Video 2020-01-01.jpg", "WhatsApp | WhatsApp Video"},
      {"/p/loose/telegram_5521.mp4", "Telegram | Telegram Video"},
      {"/p/loose/Telegram Image 1.jpg", "Telegram | Telegram Images"},
      {"/p/loose/signal-2021-03-04-120000.jpg", "Signal | Signal"},
      {"/p/loose/FB_IMG_1500000000000.jpg", "Messenger | Facebook Messenger"},
      {"/p/loose/DSC_0001.jpg", "none"},
      {"C:WhatsApp Images/x.jpg", "none"},  // only a segment ending in ":" is a drive
      {"C:/x.jpg", "none"},
      {"", "none"},
      {"IMG-20170123-WA0005.jpg", "WhatsApp | WhatsApp Images"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(detect_messenger_folder_origin(c.path)), c.expected) << c.path;
}

// The sizes are pinned, so adding or removing a table row has to be matched here.
TEST(MessengerOriginTest, TablesHoldTheirRows) {
  EXPECT_EQ(WHATSAPP_SUBDIR_EXACT().size(), 16u);
  EXPECT_EQ(TELEGRAM_SUBDIR_EXACT().size(), 7u);
  EXPECT_EQ(OTHER_MESSENGER_DIRS().size(), 22u);
  // The inner parentheses keep the preprocessor from splitting the macro argument at the comma in
  // the template list. The comparator has to be named too, because std::set compares equal only
  // with a set of the same type.
  EXPECT_EQ(PRESERVED_MESSENGER_TAIL_SUBS(), (std::set<std::string, std::less<>>{"media"}));
}
