// Names that files on disk hold, kept as they were first written so that existing files
// keep working: the window names of the placement keys in the settings file
// ("Windows/<name>/Left" and so on) and the object names the skin's style sheet selects
// ("#<name>"). They are deliberately not the names of the classes and controls.
#pragma once

// Placement keys in the settings file.
inline constexpr char kMainWindowPlacementName[] = "TForm1";
inline constexpr char kFilePickerPlacementName[] = "TForm3";
inline constexpr char kAboutBoxPlacementName[] = "TForm8";
inline constexpr char kAddressBookPlacementName[] = "TForm11";
inline constexpr char kCopyTargetPlacementName[] = "TForm13";

// Object names of the main window's widgets that the skin's style sheet styles.
inline constexpr char kToolBarPanelSkinName[] = "JfPanel3";
inline constexpr char kTitlePanelSkinName[] = "JfPanelTitle";
inline constexpr char kClockLabelSkinName[] = "JfLabel4";
inline constexpr char kTitleTextLabelSkinName[] = "Label1";
