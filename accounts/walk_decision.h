// What the walk of a mailbox does with one message on the server, decided from named facts
// alone: the walk gathers the facts (the listing, the index, the "remove for good" list, the
// settings) and carries out the action; nothing here talks to the server or reads a file.
#pragma once

// How the message was recognised among the stored records.
enum class KnownBy {
  kNot,     // no record holds it (or it could not be told)
  kUidl,    // by a unique id of its own from the server's UIDL listing
  kHeader,  // by its Message-ID or header digest
  kDigest,  // by the digest of the whole message, fetched because nothing else tells it
};

// How the record that knows it is stored.
enum class StoredAs {
  kNothing,     // no record
  kWhole,       // body, header and attachments on disk
  kHeaderOnly,  // its header and the skip notice (over the size limit, or header not sent)
  kBroken,      // a file the record names is lost or empty: the message must be fetched again
};

struct MessageFacts {
  KnownBy known_by = KnownBy::kNot;
  StoredAs stored = StoredAs::kNothing;
  // A "remove for good" entry names this very message.
  bool queued = false;
  // The settings delete known mail on the server ("LeaveMailOnServer" and
  // "DeleteMailFromServerAfter" both 0).
  bool deletes_known_mail = false;
  // The way it was recognised tells it apart for certain, so it may be deleted as known
  // mail: a unique id of its own, the digest of the whole message, or its header where the
  // server lists no unique ids at all. A header where another message carries the same
  // unique id is not enough.
  bool certain = false;
  // New mail at or over the size limit: only its header is fetched.
  bool over_size_limit = false;
};

enum class MessageAction {
  kCarryOutRemoval,  // DELE, and the entry taken out of the "remove for good" list
  kDelete,           // DELE as known mail
  kKeep,             // left on the server as it is
  kMend,             // fetched whole again, its broken record mended in place
  kFetchWhole,       // new: fetched whole and stored
  kNoteHeader,       // new, over the size limit: its header fetched and noted
};

// The decision, row by row (the first row that fits holds; "-" is any value):
//
// | queued | known_by | stored      | deletes_known_mail | certain | over_size_limit | action |
// |--------|----------|-------------|--------------------|---------|-----------------|-----------------|
// | yes    | -        | -           | -                  | -       | -               |
// CarryOutRemoval | | no     | kNot     | -           | -                  | -       | no |
// FetchWhole      | | no     | kNot     | -           | -                  | -       | yes |
// NoteHeader      | | no     | known    | kBroken     | -                  | -       | - | Mend |
// | no     | known    | kWhole      | yes                | yes     | -               | Delete | |
// no     | known    | kWhole      | yes                | no      | -               | Keep | | no |
// known    | kWhole      | no                 | -       | -               | Keep            | | no
// | known    | kHeaderOnly | -                  | -       | -               | Keep            | |
// no     | known    | kNothing    | -                  | -       | -               | Keep |
//
// Mail stored as header only stays on the server until it is fetched whole or the user
// removes it for good; a known message with no state to tell (kNothing) is kept as the
// safe choice.
MessageAction DecideMessage(const MessageFacts& facts);

// Whether a message just fetched whole and stored leaves the server in the same session,
// once its batch is on disk: the settings delete known mail, it is recognised for certain
// by the id it was stored under, and it arrived whole.
bool DeleteOnceStored(bool deletes_known_mail, bool certain, bool stored_whole);
