// The address book without its window: folders and filters, settings that close it, new
// entries, changes written at once, deletions and their veto, the user's own contact,
// search, changes by other programs and files read only in part.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "contacts/address_book_model.h"
#include "contacts/vcard_store.h"
#include "mail/mx_exception.h"

namespace {

// Ann and the group Team in the shared folder (no mark), Bob and Cy in the profile folder.
const QByteArray kBook =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:ann\r\nFN:Ann Archer\r\n"
    "EMAIL:ann@example.org\r\nEMAIL;PREF=9:archer@old.example\r\nTEL;TYPE=home:111\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\\, the Builder\r\nN:Builder;Bob;;;\r\n"
    "EMAIL:bob@example.org\r\nTEL;TYPE=work:+1 555 0100\r\nORG:Acme\r\n"
    "X-TORVANE-FOLDER:profile\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Team\r\nMEMBER:urn:uuid:ann\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:cy\r\nFN:Cy\r\nEMAIL:cy@example.org\r\n"
    "X-TORVANE-FOLDER:profile\r\nEND:VCARD\r\n";

// Each test gets its own temporary directory, and Book() creates the model only on first use, so a
// test can write the file before the model reads it. The counters and reasons record every event
// the model fires from that point on.
class AddressBookModelTest : public ::testing::Test {
 protected:
  // Without a usable temporary directory every path below would point nowhere, so the test stops
  // here.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // With no name given this is the file Book() hands to the model, so WriteFile and FileText work
  // on the model's own address book by default.
  QString Path(const QString& name = kAddressBookFileName) const {
    return dir_.path() + "/" + name;
  }

  // Truncate makes a shorter text fully replace a longer one, which CheckForChanges and Refresh
  // rely on. An ASSERT inside this void helper only leaves the helper, not the test.
  void WriteFile(const QByteArray& text, const QString& name = kAddressBookFileName) {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }

  // A missing file and an empty file both give an empty array here.
  QByteArray FileText(const QString& name = kAddressBookFileName) const {
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Reads the file through a separate VCardStore, so the checks see what was written to disk, not
  // the model's copy in memory.
  std::vector<VCard> SavedCards() const {
    VCardStore store;
    store.Load(Path());
    return store.Cards();
  }

  // The program's own address book, with the counts of the events it fired.
  AddressBookModel& Book() {
    // The handlers are set before any Open, so the very first opening is counted.
    if (!book_) {
      book_ = std::make_unique<AddressBookModel>(Path());
      book_->OnOpenAddressBook = [this] { ++opened_; };
      book_->OnCloseAddressBook = [this] { ++closed_; };
      book_->OnChangeAddressBook = [this] { ++changed_; };
      book_->OnReadInPart = [this](const QString& reason) { read_in_part_ << reason; };
    }
    return *book_;
  }

  // Lists every visible entry, contacts and groups alike, in item order.
  static QStringList Names(const AddressBookModel& book) {
    QStringList names;
    for (int k = 0; k < book.ItemCount(); ++k) names << book.Item(k).DisplayName();
    return names;
  }

  QTemporaryDir dir_;
  // Declared after dir_, so it is destroyed before the directory and its files are removed.
  std::unique_ptr<AddressBookModel> book_;
  int opened_ = 0;
  int closed_ = 0;
  int changed_ = 0;
  QStringList read_in_part_;
};

TEST_F(AddressBookModelTest, OpensTheOwnFileAndAMissingOneIsEmpty) {
  AddressBookModel& book = Book();
  EXPECT_EQ(book.Path(), Path());
  // A new model stays closed until Open or SetActive(true).
  EXPECT_FALSE(book.Active());
  book.Open();
  EXPECT_TRUE(book.Active());
  EXPECT_EQ(book.ItemCount(), 0);
  EXPECT_FALSE(QFile::exists(Path()));  // reading creates nothing
  book.Open();                          // already open: nothing
  EXPECT_EQ(opened_, 1);

  book.Close();
  WriteFile(kBook);
  book.SetActive(true);
  // The file order is kept, and the group Team stays between the contacts.
  EXPECT_EQ(Names(book), (QStringList{"Ann Archer", "Bob, the Builder", "Team", "Cy"}));
  EXPECT_EQ(opened_, 2);
  book.SetActive(false);
  EXPECT_EQ(book.ItemCount(), 0);
  // Two closings: one from Close() and one from SetActive(false).
  EXPECT_EQ(closed_, 2);

  // In file mode the file must exist.
  book.SetWABMode(wmWABFile);
  // In file mode SetFileName changes Path() at once, even while the book is closed.
  book.SetFileName(Path("absent.vcf"));
  EXPECT_EQ(book.Path(), Path("absent.vcf"));
  // The failed Open raises EMxException and leaves the book closed.
  EXPECT_THROW(book.Open(), EMxException);
  EXPECT_FALSE(book.Active());
}

// The expected display names for all items, for contacts only and for groups only, in file order.
struct FilterCase {
  const char* name;
  bool profiles;
  TWABContentsFilter filter;
  QStringList items;
  QStringList contacts;
  QStringList groups;
};

class AddressBookFilterTest : public AddressBookModelTest,
                              public ::testing::WithParamInterface<FilterCase> {};

// With profiles enabled, the filter selects cards by the X-TORVANE-FOLDER:profile mark, and
// unmarked cards count as shared. With profiles off, the filter has no effect: the first case asks
// for the profile folder only and still shows everything.
TEST_P(AddressBookFilterTest, ShowsTheEntriesOfTheFoldersChosen) {
  WriteFile(kBook);
  AddressBookModel& book = Book();
  book.SetEnableProfiles(GetParam().profiles);
  book.SetContentsFilter(GetParam().filter);
  book.Open();
  EXPECT_EQ(Names(book), GetParam().items);
  QStringList contacts;
  for (int i = 0; i < book.ContactCount(); ++i) contacts << book.Contact(i).DisplayName();
  EXPECT_EQ(contacts, GetParam().contacts);
  QStringList groups;
  for (int i = 0; i < book.GroupCount(); ++i) groups << book.Group(i).DisplayName();
  EXPECT_EQ(groups, GetParam().groups);
  // One past the end raises std::out_of_range for the full item list and the contact list.
  EXPECT_THROW(book.Item(book.ItemCount()), std::out_of_range);
  EXPECT_THROW(book.Contact(book.ContactCount()), std::out_of_range);
  // GetItemIndex maps each EntryId back to its position among the entries the filter lets through.
  for (int k = 0; k < book.ItemCount(); ++k)
    EXPECT_EQ(book.GetItemIndex(book.Item(k).EntryId()), k);
}

// The name generator turns each case's name into the test's suffix, so names must stay letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressBookFilterTest,
    ::testing::Values(FilterCase{"ProfilesOffShowEverything",
                                 false,
                                 wcfProfileFolderOnly,
                                 {"Ann Archer", "Bob, the Builder", "Team", "Cy"},
                                 {"Ann Archer", "Bob, the Builder", "Cy"},
                                 {"Team"}},
                      FilterCase{"AllContents",
                                 true,
                                 wcfAllContents,
                                 {"Ann Archer", "Bob, the Builder", "Team", "Cy"},
                                 {"Ann Archer", "Bob, the Builder", "Cy"},
                                 {"Team"}},
                      FilterCase{"SharedOnly",
                                 true,
                                 wcfSharedFolderOnly,
                                 {"Ann Archer", "Team"},
                                 {"Ann Archer"},
                                 {"Team"}},
                      FilterCase{"ProfileOnly",
                                 true,
                                 wcfProfileFolderOnly,
                                 {"Bob, the Builder", "Cy"},
                                 {"Bob, the Builder", "Cy"},
                                 {}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

// The change gets the path of a second valid file, for the cases that switch files.
struct SettingCase {
  const char* name;
  TWABMode mode;  // before the change
  std::function<void(AddressBookModel&, const QString& other_file)> change;
  bool closes;
};

class AddressBookSettingTest : public AddressBookModelTest,
                               public ::testing::WithParamInterface<SettingCase> {};

TEST_P(AddressBookSettingTest, SomeSettingsCloseAnOpenAddressBook) {
  WriteFile(kBook);
  WriteFile(kBook, "other.vcf");
  AddressBookModel& book = Book();
  book.SetWABMode(GetParam().mode);
  book.SetFileName(Path());
  book.Open();
  GetParam().change(book, Path("other.vcf"));
  EXPECT_EQ(book.Active(), !GetParam().closes);
  EXPECT_EQ(closed_, GetParam().closes ? 1 : 0);
  // A change that keeps the book open does not reread it, so the four entries of the first file
  // remain.
  EXPECT_EQ(book.ItemCount(), GetParam().closes ? 0 : 4);
}

// Switching mode closes the book, but setting the same mode again does not. A file name matters
// only in file mode, and profiles matter only outside it. Changing the filter closes the book,
// while the add-to folder only picks where new entries go and leaves it open.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressBookSettingTest,
    ::testing::Values(
        SettingCase{"OtherMode", wmCurrentWAB,
                    [](AddressBookModel& b, const QString&) { b.SetWABMode(wmWABFile); }, true},
        SettingCase{"SameMode", wmCurrentWAB,
                    [](AddressBookModel& b, const QString&) { b.SetWABMode(wmCurrentWAB); }, false},
        SettingCase{"FileNameInFileMode", wmWABFile,
                    [](AddressBookModel& b, const QString& other) { b.SetFileName(other); }, true},
        SettingCase{"FileNameOutsideFileMode", wmCurrentWAB,
                    [](AddressBookModel& b, const QString& other) { b.SetFileName(other); }, false},
        SettingCase{"ProfilesOutsideFileMode", wmCurrentWAB,
                    [](AddressBookModel& b, const QString&) { b.SetEnableProfiles(true); }, true},
        SettingCase{"ProfilesInFileMode", wmWABFile,
                    [](AddressBookModel& b, const QString&) { b.SetEnableProfiles(true); }, false},
        SettingCase{
            "ContentsFilter", wmCurrentWAB,
            [](AddressBookModel& b, const QString&) { b.SetContentsFilter(wcfSharedFolderOnly); },
            true},
        SettingCase{"AddToFolder", wmCurrentWAB,
                    [](AddressBookModel& b, const QString&) { b.SetAddToFolder(wafSharedFolder); },
                    false}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

// The index is the entry's position in Contacts() or Groups(), depending on whether it is a group.
struct NewEntryCase {
  const char* name;
  bool profiles;
  TWABAddToFolder add_to;
  TWABContentsFilter filter;
  bool group;
  bool shared;  // the folder the entry goes to
  int index;    // in Contacts or Groups; -1 when the filter hides it
};

class AddressBookNewEntryTest : public AddressBookModelTest,
                                public ::testing::WithParamInterface<NewEntryCase> {};

TEST_P(AddressBookNewEntryTest, GoesToTheChosenFolderAndIntoTheFile) {
  WriteFile(kBook);
  AddressBookModel& book = Book();
  book.SetEnableProfiles(GetParam().profiles);
  book.SetContentsFilter(GetParam().filter);
  book.SetAddToFolder(GetParam().add_to);
  book.Open();
  VCard card = book.NewEntry(GetParam().group);
  EXPECT_EQ(card.IsGroup(), GetParam().group);
  EXPECT_EQ(card.InSharedFolder(), GetParam().shared);
  card.SetFormattedName("Dora");
  // AddEntry returns the position as the current filter shows it, and -1 when the filter hides the
  // new entry.
  EXPECT_EQ(book.AddEntry(card), GetParam().index);
  EXPECT_EQ(changed_, 1);
  const std::vector<VCard> saved = SavedCards();
  // Four cards from kBook, with the new one appended at the end.
  ASSERT_EQ(saved.size(), 5u);
  EXPECT_EQ(saved[4].DisplayName(), "Dora");
  EXPECT_EQ(saved[4].IsGroup(), GetParam().group);
  EXPECT_EQ(saved[4].InSharedFolder(), GetParam().shared);
  EXPECT_EQ(saved[0].Uid(), "urn:uuid:ann");  // the others as they were
}

// With all contents shown, Dora follows the three contacts at index 3, and a new group follows
// Team at 1. Showing the profile folder only leaves Bob and Cy, so a profile entry gets 2 and a
// shared one gets -1. With profiles off, the entry goes to the shared folder whatever the add-to
// setting.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressBookNewEntryTest,
    ::testing::Values(
        NewEntryCase{"ProfilesOffShared", false, wafProfileFolder, wcfAllContents, false, true, 3},
        NewEntryCase{"ProfileFolder", true, wafProfileFolder, wcfAllContents, false, false, 3},
        NewEntryCase{"SharedFolder", true, wafSharedFolder, wcfAllContents, false, true, 3},
        NewEntryCase{"Group", true, wafSharedFolder, wcfAllContents, true, true, 1},
        NewEntryCase{"HiddenByTheFilter", true, wafSharedFolder, wcfProfileFolderOnly, false, true,
                     -1},
        NewEntryCase{"ShownByTheFilter", true, wafProfileFolder, wcfProfileFolderOnly, false, false,
                     2}),
    [](const ::testing::TestParamInfo<NewEntryCase>& info) { return info.param.name; });

// Bob's card has no UID in the file, and EnsureUid gives his local copy one. Passing that copy
// with its item index to AddEntry writes Bob's new UID together with the group, in a single write.
TEST_F(AddressBookModelTest, ANewGroupWritesTheUidsItGaveItsMembers) {
  WriteFile(kBook);
  AddressBookModel& book = Book();
  book.Open();
  VCard bob = book.Item(1);
  ASSERT_TRUE(bob.Uid().isEmpty());
  VCard group = book.NewEntry(true);
  group.SetFormattedName("Builders");
  group.SetMembers({bob.EnsureUid()});
  // The group comes after Team in Groups(), hence 1.
  EXPECT_EQ(book.AddEntry(group, {{1, bob}}), 1);
  const std::vector<VCard> saved = SavedCards();
  ASSERT_EQ(saved.size(), 5u);
  EXPECT_FALSE(saved[1].Uid().isEmpty());
  ASSERT_EQ(saved[4].Members().size(), 1);
  EXPECT_TRUE(VCardMemberIs(saved[4].Members()[0], saved[1]));
  EXPECT_EQ(changed_, 1);  // one writing
}

// ReplaceItems takes pairs of item index and changed card, and writes them at once.
TEST_F(AddressBookModelTest, EditsAndTheOwnContactAreWrittenAtOnce) {
  WriteFile(kBook);
  AddressBookModel& book = Book();
  book.Open();
  VCard bob = book.Item(1);
  bob.SetEmailAddress("robert@example.org");
  book.ReplaceItems({{1, bob}});
  EXPECT_EQ(book.Item(1).EmailAddress(), "robert@example.org");
  std::vector<VCard> saved = SavedCards();
  EXPECT_EQ(saved[1].EmailAddress(), "robert@example.org");
  // Bob's card keeps its version 3.0 when rewritten.
  EXPECT_EQ(saved[1].Version(), "3.0");

  // One contact stands for the user; indices count contacts only (Cy is the third).
  EXPECT_TRUE(book.SetMeContact(2));
  // Marking the contact that is already marked still succeeds.
  EXPECT_TRUE(book.SetMeContact(2));
  saved = SavedCards();
  EXPECT_TRUE(saved[3].IsMe());
  // Moving the mark clears it from Cy.
  EXPECT_TRUE(book.SetMeContact(0));
  saved = SavedCards();
  EXPECT_TRUE(saved[0].IsMe());
  EXPECT_FALSE(saved[3].IsMe());
  const QByteArray before = FileText();
  // Index 3 is past the three contacts; it and -1 return false and leave the file byte for byte
  // unchanged.
  EXPECT_FALSE(book.SetMeContact(3));
  EXPECT_FALSE(book.SetMeContact(-1));
  EXPECT_EQ(FileText(), before);
  // Four events: one from ReplaceItems and three from the successful SetMeContact calls, including
  // the repeated one.
  EXPECT_EQ(changed_, 4);
}

TEST_F(AddressBookModelTest, DeletionsAskFirstAndLeaveTheGroups) {
  WriteFile(kBook);
  AddressBookModel& book = Book();
  book.Open();
  std::vector<int> asked;
  bool allow = false;
  // The handler gets the item index and a flag that arrives set to true; setting it false vetoes
  // the deletion.
  book.OnDeletingItem = [&](int k, bool& allowed) {
    EXPECT_TRUE(allowed);  // allowed unless the handler says otherwise
    asked.push_back(k);
    allowed = allow;
  };
  // A vetoed deletion changes neither the list nor the file.
  book.DeleteItems(0);
  EXPECT_EQ(book.ItemCount(), 4);
  EXPECT_EQ(SavedCards().size(), 4u);
  allow = true;
  book.DeleteItems(0);
  EXPECT_EQ(asked, (std::vector<int>{0, 0}));
  EXPECT_EQ(Names(book), (QStringList{"Bob, the Builder", "Team", "Cy"}));
  const std::vector<VCard> saved = SavedCards();
  ASSERT_EQ(saved.size(), 3u);
  // After Ann is removed, Team is saved[1], and her UID is gone from its members.
  EXPECT_TRUE(saved[1].Members().isEmpty());  // Ann left the group with her card
  // Only three items remain, so index 3 is out of range.
  book.DeleteItems(3);                        // out of range: nothing asked
  EXPECT_EQ(asked.size(), 2u);
}

// While closed, AddEntry returns -1 and every other call leaves the file and the events untouched.
// CheckForChanges and Refresh do not open the book either.
TEST_F(AddressBookModelTest, AClosedAddressBookWritesNothing) {
  WriteFile(kBook);
  AddressBookModel& book = Book();
  book.OnDeletingItem = [](int, bool&) { ADD_FAILURE() << "asked while closed"; };
  EXPECT_EQ(book.AddEntry(book.NewEntry(false)), -1);
  book.ReplaceItems({});
  EXPECT_FALSE(book.SetMeContact(0));
  book.DeleteItems(0);
  book.CheckForChanges();
  book.Refresh();
  EXPECT_EQ(FileText(), kBook);
  EXPECT_EQ(changed_, 0);
  EXPECT_FALSE(book.Active());
}

struct SearchCase {
  const char* name;
  QString text;
  // Indices into the full item list, in ascending order.
  std::vector<int> found;
};

class AddressBookSearchTest : public AddressBookModelTest,
                              public ::testing::WithParamInterface<SearchCase> {};

// The search looks at names, any email address, the home and business telephones and the
// organization, ignoring case, and it covers groups by name.
TEST_P(AddressBookSearchTest, FindsTheEntriesWhoseFieldsHoldTheText) {
  WriteFile(kBook);
  AddressBookModel& book = Book();
  book.Open();
  EXPECT_EQ(book.Search(GetParam().text), GetParam().found);
}

// "example.org" matches Ann, Bob and Cy but not the group Team, which has no address. "tea" finds
// only Team.
INSTANTIATE_TEST_SUITE_P(Cases, AddressBookSearchTest,
                         ::testing::Values(SearchCase{"EmptyFindsEverything", "", {0, 1, 2, 3}},
                                           SearchCase{"NameIgnoringCase", "BUILDER", {1}},
                                           SearchCase{"AnyEmailAddress", "old.example", {0}},
                                           SearchCase{"HomeTelephone", "111", {0}},
                                           SearchCase{"BusinessTelephone", "555", {1}},
                                           SearchCase{"Organization", "acme", {1}},
                                           SearchCase{"SeveralEntries", "example.org", {0, 1, 3}},
                                           SearchCase{"GroupByName", "tea", {2}},
                                           SearchCase{"Nothing", "zebra", {}}),
                         [](const ::testing::TestParamInfo<SearchCase>& info) {
                           return info.param.name;
                         });

TEST_F(AddressBookModelTest, ChangesByOtherProgramsArriveUnlessHeld) {
  WriteFile(kBook);
  AddressBookModel& book = Book();
  book.Open();
  // The file text equals what was read at Open, so no change is reported.
  book.CheckForChanges();  // the same text: nothing
  EXPECT_EQ(changed_, 0);

  const QByteArray with_eve = kBook + "BEGIN:VCARD\r\nFN:Eve\r\nEND:VCARD\r\n";
  book.Hold();
  // Holds nest: two Holds need two Releases before changes are read.
  book.Hold();
  WriteFile(with_eve);
  book.CheckForChanges();
  book.Release();
  book.CheckForChanges();  // holds nest
  EXPECT_EQ(book.ItemCount(), 4);
  EXPECT_EQ(changed_, 0);
  book.Release();
  book.CheckForChanges();
  // Eve, a card without VERSION, is read and appended last.
  EXPECT_EQ(Names(book).last(), "Eve");
  EXPECT_EQ(changed_, 1);

  // An emptied or removed file empties the address book.
  ASSERT_TRUE(QFile::remove(Path()));
  book.CheckForChanges();
  EXPECT_EQ(book.ItemCount(), 0);
  EXPECT_EQ(changed_, 2);
  EXPECT_TRUE(book.Active());

  // Refresh reads the file whatever it holds, without the change event.
  WriteFile(kBook);
  // Refresh reads the file again but fires no change event.
  book.Refresh();
  EXPECT_EQ(book.ItemCount(), 4);
  EXPECT_EQ(changed_, 2);
}

// Text before the first card makes the file read only in part. OnReadInPart fires on every
// reading, and any write raises EMxException without touching the file.
TEST_F(AddressBookModelTest, AFileReadInPartIsReportedAndNeverOverwritten) {
  const QByteArray partly = "Exported by an old program\r\n" + kBook;
  WriteFile(partly);
  AddressBookModel& book = Book();
  book.Open();
  EXPECT_EQ(book.ItemCount(), 4);
  ASSERT_EQ(read_in_part_.size(), 1);
  EXPECT_TRUE(read_in_part_[0].contains("read only in part"));
  book.Refresh();
  EXPECT_EQ(read_in_part_.size(), 2);  // on every reading

  VCard card = book.NewEntry(false);
  card.SetFormattedName("Dora");
  EXPECT_THROW(book.AddEntry(card), EMxException);
  EXPECT_EQ(FileText(), partly);
  // The failed addition leaves only the four entries the file holds.
  EXPECT_EQ(book.ItemCount(), 4);  // the entries as the file holds them
  // Open and Refresh fire no change event, so this single event comes from the failed AddEntry.
  EXPECT_EQ(changed_, 1);
  VCard ann = book.Item(0);
  ann.SetNote("changed");
  EXPECT_THROW(book.ReplaceItems({{0, ann}}), EMxException);
  // After the failed ReplaceItems, Ann keeps the empty note the file gives her.
  EXPECT_TRUE(book.Item(0).Note().isEmpty());
  EXPECT_EQ(FileText(), partly);
}

}  // namespace
