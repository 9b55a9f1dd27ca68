#include "kestrix/app_main_mixins/display_state/tk_dialog_language.hpp"

#include <array>
#include <utility>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/tk/tcl_error.hpp"

namespace kestrix {

namespace {

// Tk's texts of its message boxes, folder chooser and file boxes, in the languages of the program
// for which Tk has no catalogue. "&" marks the letter of the keyboard shortcut, as in Tk's own.
struct DialogText {
  std::string_view source, ja, hi, tr, id;
};

constexpr std::array<DialogText, 22> DIALOG_TEXTS = {{
    {"&OK", "OK(&O)", "&ठीक है", "&Tamam", "&OK"},
    {"&Cancel", "キャンセル(&C)", "&रद्द करें", "&İptal", "&Batal"},
    {"&Yes", "はい(&Y)", "&हाँ", "&Evet", "&Ya"},
    {"&No", "いいえ(&N)", "&नहीं", "&Hayır", "&Tidak"},
    {"&Abort", "中止(&A)", "&रोकें", "&Durdur", "&Hentikan"},
    {"&Retry", "再試行(&R)", "&फिर से प्रयास करें", "&Yeniden dene", "&Coba lagi"},
    {"&Ignore", "無視(&I)", "&अनदेखा करें", "&Yoksay", "&Abaikan"},
    {"Choose Directory", "フォルダーの選択", "फ़ोल्डर चुनें", "Klasör Seç", "Pilih Folder"},
    {"&Directory:", "フォルダー(&D):", "&फ़ोल्डर:", "&Klasör:", "&Folder:"},
    {"&Selection:", "選択(&S):", "&चयन:", "&Seçim:", "&Pilihan:"},
    {"&Open", "開く(&O)", "&खोलें", "&Aç", "&Buka"},
    {"&Save", "保存(&S)", "&सहेजें", "&Kaydet", "&Simpan"},
    {"Open", "開く", "खोलें", "Aç", "Buka"},
    {"Save As", "名前を付けて保存", "इस रूप में सहेजें", "Farklı Kaydet", "Simpan Sebagai"},
    {"File &name:", "ファイル名(&N):", "फ़ाइल का &नाम:", "Dosya &adı:", "&Nama file:"},
    {"File &names:", "ファイル名(&N):", "फ़ाइलों के &नाम:", "Dosya &adları:", "&Nama file:"},
    {"Files of &type:", "ファイルの種類(&T):", "फ़ाइल का &प्रकार:", "Dosya &türü:", "&Jenis file:"},
    {"Directory \"%1$s\" does not exist.", "フォルダー「%1$s」は存在しません。", "फ़ोल्डर \"%1$s\" मौजूद नहीं है।",
     "\"%1$s\" klasörü yok.", "Folder \"%1$s\" tidak ada."},
    {"Cannot change to the directory \"%1$s\".\nPermission denied.",
     "フォルダー「%1$s」を開けません。\nアクセスが拒否されました。", "फ़ोल्डर \"%1$s\" नहीं खोला जा सकता।\nअनुमति नहीं है।",
     "\"%1$s\" klasörüne geçilemiyor.\nErişim reddedildi.", "Tidak dapat membuka folder \"%1$s\".\nIzin ditolak."},
    {"Invalid file name \"%1$s\".", "ファイル名「%1$s」は無効です。", "अमान्य फ़ाइल नाम \"%1$s\"।",
     "Geçersiz dosya adı \"%1$s\".", "Nama file \"%1$s\" tidak valid."},
    {"Show &Hidden Directories", "隠しフォルダーを表示(&H)", "छिपे हुए &फ़ोल्डर दिखाएँ", "&Gizli klasörleri göster",
     "Tampilkan folder &tersembunyi"},
    {"Show &Hidden Files and Directories", "隠しファイルとフォルダーを表示(&H)", "छिपी हुई &फ़ाइलें और फ़ोल्डर दिखाएँ",
     "&Gizli dosya ve klasörleri göster", "Tampilkan file dan folder &tersembunyi"},
}};

// The program's texts into Tk's catalogue, in Tk's own namespace, where its dialogs look them up.
void add_program_dialog_texts(tk::Interp& tk) {
  for (const DialogText& d : DIALOG_TEXTS) {
    for (const auto& [locale, text] : {std::pair{"ja", d.ja}, std::pair{"hi", d.hi}, std::pair{"tr", d.tr},
                                       std::pair{"id", d.id}}) {
      tk.call({"namespace", "inscope", "::tk", "::msgcat::mcset", locale, std::string(d.source), std::string(text)});
    }
  }
}

}  // namespace

std::string tk_dialog_locale(std::string_view lang) {
  const std::string_view iso = lang_iso_code(lang);
  if (iso == "zh") return "zh_cn";
  return std::string(iso);
}

void apply_tk_dialog_language(tk::Interp& tk, std::string_view lang) {
  try {
    add_program_dialog_texts(tk);  // setting a text again changes nothing
    tk.call({"::msgcat::mclocale", tk_dialog_locale(lang)});
  } catch (const tk::TclError&) {
    // Without the catalogue (a toolkit built without msgcat) the dialogs stay in English.
  }
}

}  // namespace kestrix
