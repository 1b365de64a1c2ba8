// RecordingScreen: a view controller for tests that writes each appearance call to a log
// as "<name> willAppear", "<name> didAppear", "<name> willDisappear", "<name> didDisappear".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/view_controller.h"

namespace testsupport {

struct RecordingScreen : platform::ViewController {
  RecordingScreen(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  std::string name;
  std::vector<std::string>* log;
  void viewWillAppear(bool a) override {
    ViewController::viewWillAppear(a);
    log->push_back(name + " willAppear");
  }
  void viewDidAppear(bool a) override {
    ViewController::viewDidAppear(a);
    log->push_back(name + " didAppear");
  }
  void viewWillDisappear(bool a) override {
    ViewController::viewWillDisappear(a);
    log->push_back(name + " willDisappear");
  }
  void viewDidDisappear(bool a) override {
    ViewController::viewDidDisappear(a);
    log->push_back(name + " didDisappear");
  }
};

}  // namespace testsupport
