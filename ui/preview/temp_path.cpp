#include "ui/preview/temp_path.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace ui {
namespace {

std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

void Unlink(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace

CTempPathNameSignle& CTempPathNameSignle::GetInstance() {
  static CTempPathNameSignle instance;
  return instance;
}

CTempPathNameSignle::~CTempPathNameSignle() {
  std::lock_guard<std::mutex> lock(m_lock);
  RemoveFolderLocked();
}

std::string CTempPathNameSignle::CreateTempFileName() {
  std::lock_guard<std::mutex> lock(m_lock);
  RemoveFolderLocked();
  std::string pattern = TempRoot() + "/vemorant-preview-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  m_strFolder = pattern;
  m_strPath = m_strFolder + "/~@!preview.tmp";
  return m_strPath;
}

void CTempPathNameSignle::DeleteTempFiles() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_strPath.empty()) return;
  // Only the file name changes: the folder is ours, whatever its own name holds.
  const std::string stem = m_strPath.substr(0, m_strPath.size() - 4);
  Unlink(m_strPath);
  Unlink(stem + ".doc");
  Unlink(stem + ".xls");
  // Nothing else in it (no viewer's copy): the folder goes as well.
  if (::rmdir(m_strFolder.c_str()) == 0) {
    m_strFolder.clear();
    m_strPath.clear();
  }
}

std::string CTempPathNameSignle::Folder() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_strFolder;
}

void CTempPathNameSignle::RemoveFolder() {
  std::lock_guard<std::mutex> lock(m_lock);
  RemoveFolderLocked();
}

void CTempPathNameSignle::RemoveFolderLocked() {
  if (!m_strFolder.empty()) {
    // remove_all does not follow links: a link placed inside cannot lead it elsewhere.
    std::error_code ec;
    std::filesystem::remove_all(m_strFolder, ec);
  }
  m_strFolder.clear();
  m_strPath.clear();
}

}  // namespace ui
