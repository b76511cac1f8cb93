// The process-wide list of analysers that a signature scan offers sectors to, in
// offering order, and how it is rebuilt from the file types the user enabled.
#pragma once

#include <memory>
#include <vector>

#include "raw/raw_file_analyser.h"

class CRawFileInfo;
class IStorageDevice;

using RawFileAnalyserList = std::vector<std::unique_ptr<IRawFileAnalyser>>;

// The one registry says which analysers are offered sectors, in offering order: before
// the first rebuild one of every kind, the users' types last; afterwards those of the
// last rebuild's ids. It hands out lists of new objects rather than its own, so that a
// scan and a tree build on different threads never share an analyser, and a record or
// a list in use never points into a registry that a later scan rebuilds.
//
// A new list with the analysers the registry holds now; the caller owns it.
RawFileAnalyserList NewRawFileAnalyserList();
// From now on the registry holds the analysers of `enabledTypeIds`, in that order.
void RebuildRawFileAnalyserList(const std::vector<int>& enabledTypeIds);
// Appends the analysers of each id in order; nothing for a null or empty vector.
void AddRawFileAnalysers(RawFileAnalyserList& list, const std::vector<int>* ids);
// Appends new analysers for one type id: the formats that the id's files come in; none
// for DLL (20) and EXE (26); a users'-types analyser for every id outside 1 to 68.
void AddRawFileAnalysersForType(int id, RawFileAnalyserList& list);
// One of every kind, in the registry's first order (48 analysers).
void AddAllRawFileAnalysers(RawFileAnalyserList& list);

// The analyser that measures `file` again: among the analysers of `list` whose id (as
// 16 bits) is the record's analyser id, the first that still recognises the file's first
// sector on `device`, so that two formats sharing an id (the two HTML analysers) each
// measure their own files; the first with the id when none does or the sector cannot be
// read. Null when no analyser has the id. The record is left as it was.
IRawFileAnalyser* FindRawFileAnalyserFor(const RawFileAnalyserList& list, const CRawFileInfo& file,
                                         IStorageDevice* device);
