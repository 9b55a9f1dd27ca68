#pragma once
// The generated trees and small helpers that the duplicate finder's run, report and rollback
// tests share.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup::testing_tree {

namespace fs = std::filesystem;

inline std::string blob(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ULL * (seed + 1);
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

inline void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

inline std::string sha_of(const std::string& bytes) {
  crypto::Digest d(crypto::DigestKind::Sha256);
  d.update(bytes.data(), bytes.size());
  return d.hex();
}

// The digests of every regular file below the folders, sorted.
inline std::vector<std::string> digests_below(const std::vector<fs::path>& roots) {
  std::vector<std::string> out;
  for (const fs::path& root : roots) {
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && !e.is_symlink()) out.push_back(sha_of(test::read_file(e.path())));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  const std::string text = test::read_file(p);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Writes `text` (journal lines; a last line without its line end is written as it stands) as the
// manifest of a batch this computer wrote: each line that is a JSON object given its proof under
// the key of the private log folder `logs` (made there when missing), and the batch's record of
// the source folders `sources` there.
inline void write_genuine_manifest(const fs::path& manifest, const std::string& text, const fs::path& logs,
                                   const std::vector<fs::path>& sources) {
  fs::create_directories(logs);
  const std::shared_ptr<const JournalKey> key = JournalKey::read_or_create(logs.string());
  const std::size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
  const std::string name = manifest.filename().string();
  put(manifest, prove_journal_lines(text.substr(0, whole), name, *key) + text.substr(whole));
  std::vector<std::string> folders;
  for (const fs::path& s : sources) folders.push_back(s.string());
  write_source_record(dedup_source_record_path(logs.string(), manifest.string()), name,
                      describe_source_folders(folders));
}

// The generated tree: two sources and a locked reference.
struct Tree {
  fs::path base, fotos, backup, ref, dst;
  std::string X = blob(4000, 1), Y = blob(3000, 2), P = blob(2000, 3), P2 = blob(2100, 4);

  explicit Tree(const fs::path& where) : base(where) {
    fotos = base / "Fotos";
    backup = base / "Backup";
    ref = base / "Ref";
    dst = base / "dst";
    put(fotos / "2019/Trip/a.jpg", X);                  // master of X
    put(fotos / "2019/Trip/photo.jpg", P);
    put(fotos / "2019/Trip/photo (1).jpg", P2);          // a numbered variant
    put(fotos / "docs/~$a.xlsx", "office lock");         // temporary junk
    put(fotos / "docs/x.tmp", "scratch");
    put(fotos / "docs/report.pdf", blob(1500, 5));
    put(fotos / "A/B/C/duplicate_copy.jpg", X);          // its folders end up empty
    put(fotos / "A/Thumbs.db", "thumbs of A");
    put(fotos / "keep/y.jpg", Y);                        // its master lies in the locked reference
    fs::create_directories(fotos / "keep/.git");
    fs::create_directories(fotos / "keep/node_modules");
    put(backup / "copy/a.jpg", X);
    put(backup / "copy/Thumbs.db", "thumbs of copy");
    put(backup / "copy/desktop.ini", "[.ShellClassInfo]");
    put(ref / "y_ref.jpg", Y);
    fs::create_directories(ref / "empty_sub");
  }
  std::vector<fs::path> sources() const { return {fotos, backup, ref}; }
  std::vector<fs::path> outputs() const {
    return {dst / "Arquivos Duplicados", dst / "Possiveis_Versoes_Revisar", dst / "_Lixo_Temporario"};
  }
  // The OS junk of the folders the run empties.
  std::vector<fs::path> emptied_junk() const {
    return {fotos / "A/Thumbs.db", backup / "copy/Thumbs.db", backup / "copy/desktop.ini"};
  }
};

struct TreeRun {
  DedupEngineOptions opt;
  std::vector<std::string> logs;

  TreeRun(const Tree& t, bool dry) {
    for (const fs::path& s : t.sources()) opt.source_dirs.push_back(s.string());
    opt.locked_reference_dirs = std::set<std::string>{t.ref.string()};
    opt.dst_root = t.dst.string();
    opt.dry_run = dry;
    opt.log_cb = [this](const std::string& m) { logs.push_back(m); };
    // As the window runs it: the run's record and the key of its lines' proof in a private log
    // folder.
    opt.private_log_dir = (t.base / "private_logs").string();
  }
  // What the window hands the rollback of this run.
  DedupRestoreSources restore() const {
    DedupRestoreSources r;
    r.private_log_dir = opt.private_log_dir;
    return r;
  }
  bool logged(const std::string& prefix) const {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
};


// Every regular file below the folders: its path and digest.
inline std::map<std::string, std::string> files_below(const std::vector<fs::path>& roots) {
  std::map<std::string, std::string> out;
  for (const fs::path& root : roots) {
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && !e.is_symlink()) out[e.path().string()] = sha_of(test::read_file(e.path()));
    }
  }
  return out;
}

// Every folder below the folders.
inline std::set<std::string> folders_below(const std::vector<fs::path>& roots) {
  std::set<std::string> out;
  for (const fs::path& root : roots) {
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_directory() && !e.is_symlink()) out.insert(e.path().string());
    }
  }
  return out;
}

}  // namespace kestrix::dedup::testing_tree
