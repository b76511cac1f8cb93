// Progress sinks that the engine's long operations report to. The user interface
// implements them; the engine calls them on its worker threads.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

struct CSearchStatistics;

// Every directory-tree builder reports its stages here. Each call answers -1 once the
// user has cancelled (the builder then stops, frees what it built and returns no
// tree), else 0.
class IDIRBuildCallback {
 public:
  virtual ~IDIRBuildCallback() = default;
  virtual int Begin(const char* stageText, int total) = 0;
  virtual int Step(int delta) = 0;
  virtual int SetPos(int pos) = 0;
  virtual int End() = 0;
  virtual int IsCancelled() = 0;
};

// The whole-device scan reports here after every chunk of 1,000 sectors. IsCancelled is
// also asked before each device read, on the scan's reading threads too.
class IIntelligentSearchCallback {
 public:
  virtual ~IIntelligentSearchCallback() = default;
  virtual void SetPos(uint64_t unit) = 0;
  virtual void SetRange(uint64_t first, uint64_t last) = 0;
  virtual BOOL IsCancelled() = 0;
  virtual void OnUnitDone() = 0;
  virtual void GetStatistics(CSearchStatistics* out) = 0;
  virtual void SetStatistics(const CSearchStatistics* in) = 0;
};
