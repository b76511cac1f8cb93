// Small helpers the FAT tree builders share; not for use outside fat/.
#pragma once

#include "fat/fat_file_properties.h"
#include "filetree/build_callbacks.h"
#include "filetree/file_node.h"

namespace fattree {

// The callback may be absent; then nothing is reported and nothing is cancelled.
inline int CallBegin(IDIRBuildCallback* cb, const char* text, int total) { return cb ? cb->Begin(text, total) : 0; }
inline int CallStep(IDIRBuildCallback* cb, int delta) { return cb ? cb->Step(delta) : 0; }
inline int CallSetPos(IDIRBuildCallback* cb, int pos) { return cb ? cb->SetPos(pos) : 0; }
inline int CallEnd(IDIRBuildCallback* cb) { return cb ? cb->End() : 0; }
inline int CallIsCancelled(IDIRBuildCallback* cb) { return cb ? cb->IsCancelled() : 0; }

inline CFATFileProperties* FATProperties(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  return p && p->GetPropertiesKind() == kPropertiesFAT ? static_cast<CFATFileProperties*>(p) : nullptr;
}

// Whether `candidate` is `node` or lies on its way up to the root.
inline bool IsSelfOrAncestor(const CFileNode* candidate, const CFileNode* node) {
  for (const CFileNode* n = node; n != nullptr; n = n->GetParent())
    if (n == candidate) return true;
  return false;
}

}  // namespace fattree
