// A prepared program folder for window tests: a temporary folder with the shipped skin,
// status bitmaps and help, a settings file the test writes, and the scripted dialog
// service; the main window is started from it on the offscreen platform.
#pragma once

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "mainwindow/main_window.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "platform/tray_icon.h"
#include "store/settings_store.h"
#include "tests/support/shipped_files.h"
#include "tests/support/window_layers.h"

class ProgramFolderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + "/";
    CopyShippedFiles();
    QDir().mkpath(folder_ + "MAIL");
    old_folder_ = ProgramFolder();
    SetProgramFolder(folder_);
    TrayIcon::SetTrayAvailableOverride(true);
  }

  void TearDown() override {
    form_.reset();
    TrayIcon::SetTrayAvailableOverride(std::nullopt);
    SetProgramFolder(old_folder_);
  }

  // Copies display.dis, skin/, the status bitmaps and help/ into the program folder.
  void CopyShippedFiles() { torvane_test::CopyShippedFiles(folder_); }

  // Writes the settings file of the program folder.
  void WriteSettings(const std::function<void(SettingsStore&)>& fill) {
    SettingsStore store(folder_ + kSettingsFileName);
    fill(store);
    store.SaveFile();
  }

  // Reads the settings file as the program left it.
  std::unique_ptr<SettingsStore> SavedSettings() const {
    auto store = std::make_unique<SettingsStore>(folder_ + kSettingsFileName);
    store->LoadFile();
    return store;
  }

  // Starts the main window with the test program's layers and, when a test sets
  // `checker_windows_` before, those checker windows.
  MainWindow& StartMainWindow() {
    form_ = std::make_unique<MainWindow>(index_lock_);
    AttachWindowLayers(*form_);
    if (checker_windows_ != nullptr) form_->SetCheckerWindows(checker_windows_);
    return *form_;
  }

  // Shows the main window and lets it take its first activation.
  void ShowAndActivate(MainWindow& form) {
    form.show();
    form.activateWindow();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }

  QTemporaryDir dir_;
  QString folder_;
  QString old_folder_;
  ScopedScriptedDialogs dialogs_;
  // Not owned; outlives form_.
  TCheckerWindows* checker_windows_ = nullptr;
  // The lock of the index files, given to the main window; outlives it.
  IndexLock index_lock_;
  std::unique_ptr<MainWindow> form_;
};
