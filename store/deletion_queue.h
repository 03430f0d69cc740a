// Entries of an account's "remove for good" list (MAIL/<account>IDdelete.lst): each names
// the stored message it was made for, so that a check deletes on the server only that
// message and never another that happens to share its Message-ID. An entry holds the
// record's UIDL where the message came from a server with UIDL, and the record's
// Message-ID form with the digest of its header file; the check matches by UIDL where the
// server lists UIDLs, else by both Message-ID form and header digest. Lists written
// before entries named their message hold one Message-ID a line; such an entry is
// matched by its Message-ID alone.
#pragma once

#include <string>
#include <vector>

struct TDeletionEntry {
  std::string Uidl;          // the record's UIDL form; empty when it has none
  std::string MessageId;     // the record's Message-ID form; empty when it has none
  std::string HeaderDigest;  // RIPEMD-256 of the record's header file; empty when unknown
  bool OldForm = false;      // a line of an older list: a Message-ID only

  // The line written into the list.
  std::string Line() const;
  static TDeletionEntry Parse(const std::string& line);
};

// The entry for a record that is removed for good (its split fields), made before its
// files are deleted: the header file is read for its digest.
TDeletionEntry DeletionEntryForRecord(const std::vector<std::string>& fields);

// Whether a record is of received mail, decided by where it came from and not by its Read
// code (a sent message marked read keeps its origin): the Read code of a received record
// (0 or 1), not in "OUT", and not a record the send step wrote, whose Message-ID, UIDL and
// internal id are all the one digest of the sent message.
bool IsReceivedRecord(const std::vector<std::string>& fields);
