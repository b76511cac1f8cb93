// Interface tests of a long engine job held at a gate: find the dialog it shows and act on it
// while the job waits.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/gated_device.h"

namespace testsupport {

// The visible top-level dialog of type `Dialog`, or null.
template <typename Dialog>
Dialog* ShownDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = dynamic_cast<Dialog*>(w); d != nullptr && d->isVisible()) return d;
  return nullptr;
}

// What WhileHeld does with the gate once `act` has run: open it, or keep the read held past the
// end of `run` (work that is left hung in its read), for the test to open.
enum class AfterAct { kOpen, kKeepHeld };

// Runs `run`; once `Dialog` shows and the gate holds a read, calls `act` on it, then opens the
// gate unless told to keep it. A watchdog opens it after ten seconds while `run` has not
// returned, so that a fault fails the test rather than hangs it. False when `act` never ran.
template <typename Dialog>
bool WhileHeld(GatedDevice* gated, const std::function<void(Dialog*)>& act, const std::function<void()>& run,
               AfterAct after = AfterAct::kOpen) {
  bool acted = false;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    Dialog* dialog = ShownDialog<Dialog>();
    if (dialog == nullptr || !gated->Waiting()) return;
    driver.stop();
    act(dialog);
    acted = true;
    if (after == AfterAct::kOpen) gated->Release();
  });
  driver.start(5);
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!finished.load() || after == AfterAct::kOpen) gated->Release();
  });
  run();
  finished.store(true);
  watchdog.join();
  return acted;
}

}  // namespace testsupport
