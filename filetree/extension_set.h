// The extensions of the file category the user chose in the wizard. Empty means every
// file is wanted. Tree builders read it on their workers while the user interface
// thread refills it, hence the lock.
#pragma once

#include <atomic>
#include <string>
#include <unordered_set>

#include "filetree/read_write_lock.h"
#include "platform/wintypes.h"

class CFileTypeExtensionSet {
 public:
  enum Category : int {
    kDocuments = 1,
    kEMail = 2,
    kGraphics = 3,
    kAudio = 4,
    kVideo = 5,
  };

  // The process-wide set, empty until a category is chosen.
  static CFileTypeExtensionSet* GetInstance();

  CFileTypeExtensionSet() = default;
  ~CFileTypeExtensionSet();
  CFileTypeExtensionSet(const CFileTypeExtensionSet&) = delete;
  CFileTypeExtensionSet& operator=(const CFileTypeExtensionSet&) = delete;

  // Empties the set and, unless allTypes, fills it with category 1 to 5; any other
  // number leaves it empty.
  void SelectCategory(int category, BOOL allTypes);
  // `extension` carries its leading "."; compared in ASCII lower case. TRUE for any
  // extension while the set is empty, FALSE for null.
  BOOL Contains(const char* extension);
  // 0 means every file is wanted.
  int GetCount() const { return m_nCount.load(std::memory_order_acquire); }
  // The caller holds the lock exclusively.
  void Clear();

 private:
  CReadWriteLock m_Lock;
  std::unordered_set<std::string> m_Extensions;
  // Mirrors the set's size so that GetCount needs no lock.
  std::atomic<int> m_nCount{0};
};
