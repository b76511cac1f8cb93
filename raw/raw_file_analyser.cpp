/*
 * Default length step that succeeds without touching record or device.
 */
#include "raw/raw_file_analyser.h"

// TRUE does not prove a length is known: a size Match left at 0 stays 0.
BOOL IRawFileAnalyser::FindSize(CRawFileInfo*, IStorageDevice*) { return TRUE; }
