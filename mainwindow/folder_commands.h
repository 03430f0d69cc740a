// The main window's commands on the messages of the folder shown: Delete (to "TRASH", or
// for good from "TRASH" and "SPAM"), Mark As Read and Unread, UnDelete and UnSpam. Each
// takes the selection of the folder view, changes the account's index file through the
// folder operations (folder_operations.h) under the index lock, and brings the list in
// line; the window runs them from its menus, toolbar and keys. Main thread only.
#pragma once

class FolderViewController;
class MainWindowControl;
class PreviewController;

class FolderCommands {
 public:
  FolderCommands(MainWindowControl& window, FolderViewController& view, PreviewController& preview);

  // "Delete Mail Message": empties the preview, deletes the selected rows' messages and
  // takes their rows out of the list once the index is written. A failure shows the folder
  // again as the index now holds it and reaches the caller.
  void DeleteSelected();
  // "Mark All Selected As Read" (rcRead) and "... As Unread" (rcUnread); marking as read
  // ends the account's new-mail signals.
  void MarkSelected(int read);
  // "UnDelete this Message" in "TRASH" and "UnSpam This Message" in "SPAM": the record
  // goes back to "IN"; UnSpam offers a sender not yet on the whitelist in the whitelist
  // dialog, whose "Ok" writes it (Cancel leaves the whitelist as it was).
  void UndeleteSelected();
  void UnspamSelected();

 private:
  MainWindowControl& window_;
  FolderViewController& view_;
  PreviewController& preview_;
};
