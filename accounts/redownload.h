// "Re-Download This Message": the main window's side of a re-download (the request for
// the selected row, the message box when the server no longer holds the message, and the
// refresh of the row from its new record). The job itself is the checker window's.
#pragma once

#include <string>

class MainWindowControl;

// Waits while the account's checker runs a job, then starts its re-download job for the
// selected row with the record's Message-ID and UIDL; a check that starts while the
// request waits for the index lock is waited for too. Does nothing when the account has
// no checker window or the row's record is no longer in the index file; says so when the
// checker closes before the job could start.
void RequestReDownload(MainWindowControl& window);

// "Cannot Locate Message On server".
void ReDownloadNotFound(MainWindowControl& window);

// Fills the list row whose MessageFileName contains `base_name` from the record that
// contains it, when the folder shown belongs to the account.
void RefreshReDownloadedRow(MainWindowControl& window, const std::string& account_name,
                            const std::string& base_name);
