// The view controller of the headless engine: the engine it owns and a view window of its own
// class ("FLUTTERVIEW"), made hidden at the requested size with no parent; the host makes it a
// child of its window. Nothing is drawn: redraw requests are counted.
#pragma once

#include <flutter_standin/engine.h>
#include <flutter_windows.h>
#include <windows.h>

#include <memory>

struct FlutterDesktopView {
  HWND hwnd = nullptr;
};

struct FlutterDesktopViewController {
  std::unique_ptr<FlutterDesktopEngine> engine;
  FlutterDesktopView view;
  int redraws = 0;
};

namespace flutter_standin {

// While set, FlutterDesktopViewControllerCreate fails (as on a machine where no view surface
// can be made): tests of the host's failure path. Off by default; UI thread only.
void SetViewControllerCreationFails(bool fails);

}  // namespace flutter_standin
