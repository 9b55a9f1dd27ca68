#include "kestrix/vault_bridge/batch_pipeline/path_map.hpp"

#include <sys/stat.h>

#include <exception>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vault_bridge/batch_pipeline/lab_values.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"
#include "kestrix/vault_bridge/vault/secure_shred.hpp"

namespace kestrix::vault_bridge {

void PathMap::set(std::string name, std::string value) {
  if (const std::size_t at = index_.find_or_add(entries_, name); at != KeyIndex::npos) {
    entries_[at].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(name), std::move(value));
}

const std::string* PathMap::find(std::string_view name) const {
  const std::size_t at = index_.find(entries_, name);
  return at == KeyIndex::npos ? nullptr : &entries_[at].second;
}

PathMap path_map_from_document(const JsonValue& doc) {
  const JsonValue* entries = &doc;
  if (doc.is_object()) {
    auto it = doc.find("entries");
    if (it != doc.end() && it->is_object()) entries = &*it;
  }
  PathMap map;
  if (!entries->is_object()) return map;
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    if (!it.value().is_string()) continue;
    const std::string& name = it.key();
    const std::string& value = it.value().get_ref<const std::string&>();
    if (unicode_strip(name).empty() || unicode_strip(value).empty()) continue;
    std::string stored = name;
    for (char& c : stored) {
      if (c == '\\') c = '/';
    }
    map.set(std::move(stored), value);
  }
  return map;
}

std::string path_map_text(const std::vector<std::pair<std::string, std::string>>& entries) {
  JsonValue doc = JsonValue::object();
  doc["version"] = 1;
  JsonObjectBuilder e;
  for (const auto& [name, value] : entries) e.set(name, value);
  doc["entries"] = e.take();
  JsonWriteOptions form = json_indented_form(2);
  form.ensure_ascii = false;
  return json_dumps(doc, form);
}

namespace {

bool is_regular(const std::string& path) {
  struct stat st{};
  return ::lstat(win_extended_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Shreds the plain file when it is there; an error of the shredder wins only when nothing failed
// before it.
void shred_plain(const std::string& plain_path, std::exception_ptr& first) {
  try {
    if (is_regular(plain_path)) vault::secure_shred_file(plain_path);
  } catch (...) {
    if (!first) first = std::current_exception();
  }
}

}  // namespace

PathMap read_path_map(const std::string& enc_path, const std::string& plain_path, std::string_view password) {
  std::exception_ptr failure;
  PathMap map;
  try {
    vault::decrypt_file_bridge(enc_path, plain_path, password);
    const JsonValue doc = json_loads(read_file_bytes(plain_path));
    map = path_map_from_document(doc);
  } catch (...) {
    failure = std::current_exception();
  }
  shred_plain(plain_path, failure);
  if (failure) std::rethrow_exception(failure);
  return map;
}

void write_path_map(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& plain_path,
                    const std::string& enc_path, std::string_view password) {
  std::exception_ptr failure;
  try {
    // Bytes, not strict text: a name that is not UTF-8 is already "\udcXX" in the JSON text.
    atomic_write_bytes(plain_path, path_map_text(entries));
    vault::encrypt_file_bridge(plain_path, enc_path, password);
  } catch (...) {
    failure = std::current_exception();
  }
  shred_plain(plain_path, failure);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrix::vault_bridge
