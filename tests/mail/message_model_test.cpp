// The message object, its parts collection, attachments backed by files and the boundary
// stack.
#include <gtest/gtest.h>

#include <filesystem>

#include "mail/mx_message.h"
#include "mail/mx_message_coder.h"
#include "mail/mx_tcp_connection.h"
#include "tests/mail/message_test_support.h"

using message_test::ReadFile;
using message_test::TempFolder;
using message_test::WriteFile;

TEST(MessageModel, NewMessageHasItsDefaults) {
  TMxMessage message;
  EXPECT_EQ(message.Priority, mpNormal);
  // UseNowForDate is tied to Date being 0, which is why the new message's Date reads 0.
  EXPECT_TRUE(message.UseNowForDate());
  EXPECT_EQ(message.Date, 0);
  EXPECT_EQ(message.Encoding(), meMIME);
  EXPECT_EQ(message.AttachmentEncoding(), "MIME");
  EXPECT_EQ(message.MessageParts.Count(), 0);
  EXPECT_TRUE(message.Body.empty());
  EXPECT_FALSE(message.NoEncode);
  EXPECT_FALSE(message.NoDecode);
}

TEST(MessageModel, ClearHeaderKeepsBodyPartsAndMessageIdWhileClearEmptiesThem) {
  TMxMessage message;
  message.Subject = "s";
  message.From.SetText("a@b.c");
  message.Recipients.SetEMailAddresses("x@y.z, u@v.w");
  message.Headers.Add("Subject: s");
  message.ExtraHeaders.Add("X-A: 1");
  message.MIMEBoundary.Push("B");
  message.Priority = mpLow;
  message.Date = 40000;
  message.ContentType = "text/plain";
  message.CharSet = "UTF-8";
  message.MessageId = "<id@x>";
  message.Body = {"line"};
  message.MessageParts.NewText();

  // ClearHeader empties every header field, the raw and extra header lists and the boundary stack,
  // and resets priority and date, but keeps MessageId, Body and the parts.
  message.ClearHeader();
  EXPECT_TRUE(message.Subject.empty());
  EXPECT_TRUE(message.From.GetText().empty());
  EXPECT_EQ(message.Recipients.Count(), 0);
  EXPECT_EQ(message.Headers.Count(), 0);
  EXPECT_EQ(message.ExtraHeaders.Count(), 0);
  EXPECT_EQ(message.MIMEBoundary.Count(), 0);
  EXPECT_EQ(message.Priority, mpNormal);
  EXPECT_EQ(message.Date, 0);
  EXPECT_TRUE(message.ContentType.empty());
  EXPECT_TRUE(message.CharSet.empty());
  EXPECT_EQ(message.MessageId, "<id@x>");
  EXPECT_EQ(message.Body, TStringList{"line"});
  EXPECT_EQ(message.MessageParts.Count(), 1);

  // Clear also drops the body, the parts and MessageId.
  message.Clear();
  EXPECT_TRUE(message.Body.empty());
  EXPECT_EQ(message.MessageParts.Count(), 0);
  EXPECT_TRUE(message.MessageId.empty());
}

TEST(MessageModel, EncodingChoosesTheAttachmentWriter) {
  TMxMessage message;
  // SetEncoding chooses the attachment writer for the encoding: "UUE" for meUU and "MIME" for
  // meMIME. SetAttachmentEncoding can then name another writer, and the name is kept with the
  // letter case it was given.
  message.SetEncoding(meUU);
  EXPECT_EQ(message.AttachmentEncoding(), "UUE");
  message.SetEncoding(meMIME);
  EXPECT_EQ(message.AttachmentEncoding(), "MIME");
  message.SetAttachmentEncoding("xxe");
  EXPECT_EQ(message.AttachmentEncoding(), "xxe");
}

TEST(MessageModel, UnknownAttachmentWriterRaisesAndKeepsTheOldOne) {
  TMxMessage message;
  try {
    // A name with no writer throws EMxException carrying that name, and the writer chosen before
    // stays in effect.
    message.SetAttachmentEncoding("XYZ");
    FAIL() << "no exception";
  } catch (const EMxException& e) {
    EXPECT_EQ(e.Message(), "Message encoder not found: XYZ");
  }
  EXPECT_EQ(message.AttachmentEncoding(), "MIME");
}

TEST(MessageModel, UseNowForDateResetsTheDate) {
  TMxMessage message;
  // Any nonzero Date makes UseNowForDate false; turning it on sets Date back to 0.
  message.Date = 38000.5;
  EXPECT_FALSE(message.UseNowForDate());
  message.SetUseNowForDate(true);
  EXPECT_EQ(message.Date, 0);
}

// Only the folder part of a local path goes: ":" and "\\" are letters of a file name here.
TEST(MessageModel, AttachmentTakesItsNameFromThePath) {
  struct Case {
    const char* path;
    const char* filename;
  };
  const Case cases[] = {
      {"/home/user/notes.txt", "notes.txt"},
      {"/home/user/Notiz 10:30 Uhr.txt", "Notiz 10:30 Uhr.txt"},
      {"/tmp/a\\b;c.txt", "a\\b;c.txt"},
      {"C:report.doc", "C:report.doc"},
      {"plain.bin", "plain.bin"},
  };
  TMxMessage message;
  for (const Case& c : cases) {
    TMxAttachment& part = message.MessageParts.NewAttachment(c.path);
    EXPECT_EQ(part.Filename, c.filename) << c.path;
    // The part keeps the path as given and does not own the file, since IsTempFile is false.
    EXPECT_EQ(part.StoredPath, c.path);
    EXPECT_FALSE(part.IsTempFile);
  }
}

TEST(MessageModel, OnlyTemporaryAttachmentFilesGoWithTheirParts) {
  TempFolder folder;
  // One file stands for the user's own file and the other for a temporary one; only a part with
  // IsTempFile set deletes its file.
  const std::string users = (folder / "user.pdf");
  const std::string temporary = (folder / "Tvm123");
  WriteFile(users, "mine");
  WriteFile(temporary, "read");
  {
    TMxMessage message;
    message.MessageParts.NewAttachment(users);
    message.MessageParts.NewAttachment(temporary).IsTempFile = true;
    // ClearBody removes the parts and with them the temporary file, while the user's file stays.
    message.ClearBody();
    EXPECT_TRUE(std::filesystem::exists(users));
    EXPECT_FALSE(std::filesystem::exists(temporary));
    // The file is written again so that the message's destructor can be checked as well.
    WriteFile(temporary, "read");
    message.MessageParts.NewAttachment(temporary).IsTempFile = true;
  }
  EXPECT_FALSE(std::filesystem::exists(temporary)) << "destroying the message deletes it";
  EXPECT_TRUE(std::filesystem::exists(users));
}

class AttachmentSave : public ::testing::Test {
 protected:
  void SetUp() override {
    stored_ = (folder_ / "stored.bin");
    // The stored file holds 8 bytes starting with NUL, 1 and 2, so a copy that stopped at NUL or
    // changed the bytes would fail the comparison.
    WriteFile(stored_, std::string("\0\1\2bytes", 8));
  }
  TempFolder folder_;
  std::string stored_;
  TMxMessage message_;
};

TEST_F(AttachmentSave, CopiesToANewName) {
  TMxAttachment& part = message_.MessageParts.NewAttachment(stored_);
  const std::string target = (folder_ / "copy.bin");
  // SaveToFile returns true and leaves the stored file in place, so it copies rather than moves.
  EXPECT_TRUE(part.SaveToFile(target));
  EXPECT_EQ(ReadFile(target), std::string("\0\1\2bytes", 8));
  EXPECT_TRUE(std::filesystem::exists(stored_));
}

TEST_F(AttachmentSave, FailuresRaiseAndLeaveTheTargetAlone) {
  TMxAttachment& part = message_.MessageParts.NewAttachment(stored_);
  const std::string existing = (folder_ / "existing.bin");
  WriteFile(existing, "keep me");
  struct Case {
    std::string target;
    std::string stored;
  };
  // Each case throws EMxException with the same message: a target that exists, a stored file that
  // is missing, or a target folder that does not exist.
  const Case cases[] = {
      {existing, stored_},                          // the target exists
      {(folder_ / "new.bin"), (folder_ / "gone")},  // the stored file is missing
      {(folder_ / "no/such/folder.bin"), stored_},  // the folder does not exist
  };
  for (const Case& c : cases) {
    // The same part is reused and StoredPath is changed per case, so the save reads whatever path
    // the part holds at that moment.
    part.StoredPath = c.stored;
    try {
      part.SaveToFile(c.target);
      ADD_FAILURE() << "no exception for " << c.target;
    } catch (const EMxException& e) {
      EXPECT_EQ(e.Message(), "Error saving attachment.");
    }
  }
  // The failures leave the existing target unchanged and create no new.bin.
  EXPECT_EQ(ReadFile(existing), "keep me");
  EXPECT_FALSE(std::filesystem::exists((folder_ / "new.bin")));
}

TEST(MessageModel, CountPartsCountsTextsAttachmentsAndRelatedParts) {
  TMxMessage message;
  message.MessageParts.NewText();
  message.MessageParts.NewText();
  TMxAttachment& attachment = message.MessageParts.NewAttachment("/tmp/a");
  attachment.ExtraHeaders.Add("Content-ID: <a1>");
  // CountParts refreshes the three counters; an attachment with a Content-ID counts as a related
  // part as well as an attachment.
  message.MessageParts.CountParts();
  EXPECT_EQ(message.MessageParts.TextPartCount, 2);
  EXPECT_EQ(message.MessageParts.AttachmentCount, 1);
  EXPECT_EQ(message.MessageParts.RelatedPartCount, 1);

  attachment.ExtraHeaders.Clear();
  // A Content-ID with an empty value does not make the part related.
  attachment.ExtraHeaders.Add("Content-ID:");
  message.MessageParts.CountParts();
  EXPECT_EQ(message.MessageParts.RelatedPartCount, 0);
}

TEST(MessageModel, AddLeavesTheCollectionAsItIs) {
  TMxMessage message;
  // Add returns null and adds nothing; parts are made with NewText or NewAttachment.
  EXPECT_EQ(message.MessageParts.Add(), nullptr);
  EXPECT_EQ(message.MessageParts.Count(), 0);
  message.MessageParts.NewAttachment("/tmp/x");
  EXPECT_EQ(message.MessageParts.Count(), 1);
  // GetItem checks its index and throws for 1 and for -1 on a collection of one part.
  EXPECT_THROW(message.MessageParts.GetItem(1), EMxException);
  EXPECT_THROW(message.MessageParts.GetItem(-1), EMxException);
}

TEST(MessageModel, PartHeaderPropertiesLiveInTheHeaderLines) {
  TMxMessage message;
  TMxAttachment& part = message.MessageParts.NewAttachment("/tmp/x");
  part.SetContentType("image/png");
  part.SetContentTransfer("base64");
  part.SetContentDisposition("inline");
  // Content type, transfer encoding and disposition live as one line each in the part's Headers,
  // so setting three gives three lines.
  EXPECT_EQ(part.Headers.Count(), 3);
  EXPECT_EQ(part.ContentType(), "image/png");
  // Setting the type to empty text removes its header line instead of leaving an empty one.
  part.SetContentType("");
  EXPECT_EQ(part.Headers.IndexOfName("Content-Type"), -1);
  EXPECT_EQ(part.Headers.Count(), 2);
}

TEST(MessageModel, AssignCopiesWithinOneClassOnly) {
  TMxMessage message;
  TMxText& first = message.MessageParts.NewText(TStringList{"a", "b"});
  first.SetContentType("text/html");
  first.ExtraHeaders.Add("X-A: 1");
  TMxText& second = message.MessageParts.NewText();
  // Between text parts, Assign copies the headers, the extra headers and the body.
  second.Assign(first);
  EXPECT_EQ(second.ContentType(), "text/html");
  EXPECT_EQ(second.Body, (TStringList{"a", "b"}));
  EXPECT_EQ(second.ExtraHeaders.Count(), 1);

  TMxAttachment& source = message.MessageParts.NewAttachment("/x/one.bin");
  source.SetContentDisposition("inline");
  TMxAttachment& target = message.MessageParts.NewAttachment("/y/two.bin");
  // Between attachments, Assign takes the source's Filename and headers but keeps the target's
  // StoredPath, so the target still points at its own file.
  target.Assign(source);
  EXPECT_EQ(target.Filename, "one.bin");
  EXPECT_EQ(target.StoredPath, "/y/two.bin");
  EXPECT_EQ(target.ContentDisposition(), "inline");

  try {
    // Assigning across part classes throws, and the message names both classes.
    target.Assign(first);
    FAIL() << "no exception";
  } catch (const EMxException& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TMxText to a TMxAttachment");
  }
}

TEST(MessageModel, CanNotCreateMessagePartText) {
  // The comparison is exact, so the two blanks after the first sentence and the trailing blank are
  // part of the text.
  EXPECT_STREQ(EMxCanNotCreateMessagePart().what(),
               "TMxMessagePart can not be created.  Use descendant classes. ");
}

TEST(MessageBoundary, FindBoundaryOfContentTypes) {
  struct Case {
    const char* content_type;
    const char* boundary;
  };
  // FindBoundary reads the boundary parameter of any content type and returns it upper-cased. It
  // skips a blank after "=", strips quotes even when the closing one is missing, stops at ";" and
  // matches only the exact parameter name, ignoring case. An empty quoted value gives an empty
  // boundary.
  const Case cases[] = {
      {"multipart/mixed; boundary=\"=_b-1\"", "=_B-1"},
      {"text/plain; charset=us-ascii", ""},
      {"multipart/mixed; boundary=abc; x=y", "ABC"},
      {"multipart/mixed; boundary= \"padded\"", "PADDED"},
      {"multipart/mixed; xboundary=no", ""},
      {"text/plain; boundary=\"t\"", "T"},
      {"multipart/mixed; BOUNDARY=\"open", "OPEN"},
      {"multipart/alternative;\tboundary=\"\"", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TMxMIMEBoundary::FindBoundary(c.content_type), c.boundary) << c.content_type;
  }
  // Only a multipart's boundary starts parts.
  EXPECT_EQ(TMxMIMEBoundary::FindMultipartBoundary("text/plain; boundary=\"t\""), "");
  // FindMultipartBoundary also requires a multipart media type, matched ignoring case.
  EXPECT_EQ(TMxMIMEBoundary::FindMultipartBoundary("Multipart/Related; boundary=r"), "R");
}

TEST(MessageBoundary, StackPushesPopsAndIgnoresRepeats) {
  // Boundaries are compared ignoring case: an empty push is dropped, and so is a push equal to the
  // top, while GetBoundary returns the top as it was pushed, or empty text on an empty stack.
  TMxMIMEBoundary stack;
  EXPECT_EQ(stack.GetBoundary(), "");
  stack.Push("");
  EXPECT_EQ(stack.Count(), 0);
  stack.Push("ABC");
  stack.Push("abc");
  EXPECT_EQ(stack.Count(), 1);
  stack.Push("inner");
  EXPECT_EQ(stack.GetBoundary(), "inner");
  stack.Pop();
  EXPECT_EQ(stack.GetBoundary(), "ABC");
  stack.Pop();
  // The second Pop meets an empty stack and does nothing.
  stack.Pop();
  EXPECT_EQ(stack.Count(), 0);
}

TEST(MessageCoderRegistry, WritersAreFoundByNameIgnoringLetterCase) {
  // ByName matches writer names ignoring case; "base64" is not the name of a writer and throws.
  for (const char* name : {"MIME", "mime", "Uue", "xxe"}) {
    EXPECT_NO_THROW(TMxMessageEncoderList::ByName(name)) << name;
  }
  EXPECT_THROW(TMxMessageEncoderList::ByName("base64"), EMxException);
}

TEST(MessageCoderRegistry, AnEntryRegisteredLaterCanBeChosen) {
  class Upper : public TMxMessageEncoder {
   public:
    // The writer prefixes every source line with "UPPER ", so its output is easy to find in the
    // saved message.
    void Encode(std::istream& source, TMxTCPConnection& target) override {
      std::string line;
      while (std::getline(source, line)) target.WriteLn("UPPER " + line);
    }
  };
  class UpperInfo : public TMxMessageEncoderInfo {
   public:
    std::unique_ptr<TMxMessageEncoder> CreateEncoder() const override {
      return std::make_unique<Upper>();
    }
  };
  TMxMessageEncoderList::RegisterEncoder("UPPER", std::make_unique<UpperInfo>());
  TempFolder folder;
  const std::string path = (folder / "a.txt");
  WriteFile(path, "one\ntwo\n");
  TMxMessage message;
  message.SetEncoding(meUU);
  // The lower-case name finds the entry registered as "UPPER".
  message.SetAttachmentEncoding("upper");
  message.MessageParts.NewAttachment(path);
  const std::string text = message_test::Saved(message);
  // The writer's two lines must follow the empty lines before the part and precede the "." line
  // that ends the message.
  EXPECT_NE(text.find("\r\n\r\n\r\nUPPER one\r\nUPPER two\r\n\r\n.\r\n"), std::string::npos)
      << text;
}
