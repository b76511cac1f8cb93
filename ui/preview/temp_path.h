// Where previews put the files they recover: a private folder of this process (made with
// mkdtemp, readable by its owner only), so that a name can neither be guessed nor raced
// and cleaning up never touches anything outside it.
#pragma once

#include <mutex>
#include <string>

namespace ui {

class CTempPathNameSignle {
 public:
  static CTempPathNameSignle& GetInstance();

  // A fresh path for the next preview's file, inside a new private folder; the folder of
  // the previous preview (with what an external viewer may still have been reading) is
  // removed first. Empty when no folder could be made.
  std::string CreateTempFileName();
  // Deletes the current temporary file and its ".doc" and ".xls" variants; the folder
  // stays until the next preview or the end of the program.
  void DeleteTempFiles();
  // The private folder of the current preview; empty before the first.
  std::string Folder() const;
  // Removes the private folder with everything in it.
  void RemoveFolder();

  ~CTempPathNameSignle();
  CTempPathNameSignle(const CTempPathNameSignle&) = delete;
  CTempPathNameSignle& operator=(const CTempPathNameSignle&) = delete;

 private:
  CTempPathNameSignle() = default;
  void RemoveFolderLocked();

  mutable std::mutex m_lock;
  std::string m_strFolder;
  std::string m_strPath;
};

}  // namespace ui
