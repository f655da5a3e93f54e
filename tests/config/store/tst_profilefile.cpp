/*
 * Checks the fixed-length profile file against bytes built by hand, independently of the writer.
 * The Bytes builder and the headerSlot and referenceFields fixtures produce exact slots, which are
 * compared with encodeRecord and decodeRecord and then driven through CreateProfileFile,
 * AddProfileRecord, ReadProfileRecord, UpdateProfileRecord, DeleteProfileRecord and
 * FindProfileByName. Slot 1 is a header whose first four bytes hold the count, and records 2 up to
 * that count are the ones in use. Each test gets a fresh TempConfig and a store message handler
 * that collects messages, which cleanup swaps back out.
 */
#include "config/store/MdlRegistry.h"
#include "config/store/Mdl_FicheiroConf.h"
#include "config/store/PasswordProtection.h"
#include "config/store/StoreMessages.h"
#include "tests/common/TempConfig.h"
#include "tests/common/TestFiles.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace Mdl_FicheiroConf;

using pcntest::readFile;
using pcntest::writeFile;

namespace
{

// Little-endian byte builder written straight from the record layout, independent of the
// writer under test.
struct Bytes {
    QByteArray b;
    // Appends the four bytes of v, least significant first, so a negative count such as -1 becomes
    // ff ff ff ff.
    Bytes &i32(qint32 v)
    {
        for (int s = 0; s < 32; s += 8)
            b.append(char((quint32(v) >> s) & 0xff));
        return *this;
    }
    // Keeps only the low 16 bits of v, so -1 and 0xffff both give ff ff, and 995 gives e3 03.
    Bytes &i16(int v)
    {
        b.append(char(v & 0xff));
        b.append(char((v >> 8) & 0xff));
        return *this;
    }
    // A text field is its byte count as a 16-bit number followed by the bytes, so t("") is just 00
    // 00 and t("/") is 01 00 2f.
    Bytes &t(const QByteArray &s)
    {
        i16(int(s.size()));
        b.append(s);
        return *this;
    }
    Bytes &raw(const QByteArray &s)
    {
        b.append(s);
        return *this;
    }
    // Pads with zero bytes up to RecordLength, which is how an unused record tail looks.
    QByteArray slot() const { return b + QByteArray(RecordLength - b.size(), '\0'); }
};

// A stored true is the 16-bit value -1, which i16 writes as ff ff.
const int True16 = -1;

// Header record: count n, Enabled, product tag, every other field empty or 0.
QByteArray headerSlot(qint32 n)
{
    Bytes h;
    // The count sits where a record keeps RecordNumber, and the product tag sits in the
    // ProfileName position, which is why referenceLayout reads them back through those two fields.
    h.i32(n).i16(True16).t("TandrilV3").i16(0);
    for (int i = 0; i < 8; ++i) // fields 5..12
        h.t("");
    // From field 13 on, the numbers and texts follow the same types and order as referenceFields,
    // all empty or zero, and no extension block is added.
    h.i16(0).i16(0).i16(0).i16(0).i16(0).i16(0).i16(0).t("").i16(0).i16(0).t("").t("").i16(0);
    h.t("").t("").t("").i16(0).t("").t("").i16(0).t("").t("").i16(0).t("").t("").i16(0);
    h.t("").t("").t("").t("").t("").i16(0);
    return h.slot();
}

// Fields 1..44 of the reference profile, every value distinct.
Bytes referenceFields()
{
    // Returned unpadded so that tests can append an extension block or stray bytes right after
    // field 44.
    Bytes r;
    r.i32(2)                            // 1 RecordNumber
        .i16(True16)                    // 2 Enabled
        .t("Orders")                    // 3 ProfileName
        .i16(2)                         // 4 MailSystem
        .t("~/Maildir")                 // 5 WinMsgProfile
        .t("\xC3\x88*C\xC3\xB8")        // 6 WinMsgPassword: k = 200, then "az0" shifted
        .t("smtp.example.org")          // 7 SmtpServer
        .t("pop.example.org")           // 8 Pop3Server
        .t("orders")                    // 9 MailUserName
        .t("clear-pw")                  // 10 MailPassword, as an older writer left it
        .t("Jos\xC3\xA9 M\xC3\xBCller") // 11 FromName
        .t("jose@example.org")          // 12 FromAddress
        .i16(-1)                        // 13 SmtpAuthentication
        .i16(0)                         // 14 Pop3BeforeSmtp
        .i16(995)                       // 15 Pop3Port
        .i16(587)                       // 16 SmtpPort
        .i16(30)                        // 17 ServerTimeout
        .i16(True16)                    // 18 ProcessInbound
        .i16(0)                         // 19 ProcessOutbound
        .t("/srv/in/")                  // 20 InboundDir
        .i16(True16)                    // 21 CreateAttachmentFiles
        .i16(0)                         // 22 CreateResultFiles
        .t("*.TXT")                     // 23 InboundFileType
        .t("*.RES")                     // 24 ResultFileType
        .i16(1)                         // 25 OutboundMode
        .t("/")                         // 26 OutboundDir
        .t("*.INF")                     // 27 OutboundFileType
        .t("*.PRC")                     // 28 ProcessedFileType
        .i16(3)                         // 29 AddressLine
        .t("<")                         // 30 AddressSep1
        .t(">")                         // 31 AddressSep2
        .i16(4)                         // 32 AttachmentLine
        .t("{")                         // 33 AttachmentSep1
        .t("}")                         // 34 AttachmentSep2
        .i16(5)                         // 35 SubjectLine
        .t("Subject: ")                 // 36 SubjectSep1
        .t("|")                         // 37 SubjectSep2
        .i16(6)                         // 38 MessageLine
        .t("[")                         // 39 MessageSep1
        .t("]")                         // 40 MessageSep2
        .t("a@example.org")             // 41 SendRecipient
        .t("Files")                     // 42 SendSubject
        .t("line 1\r\nline 2")          // 43 SendMessageText
        .i16(True16);                   // 44 DeleteAttachmentFile
    return r;
}

// The reference profile as stored (texts as in the file).
ProfileRecord referenceStored()
{
    ProfileRecord r;
    r.RecordNumber = 2;
    r.Enabled = true;
    r.ProfileName = "Orders";
    r.MailSystem = 2;
    r.WinMsgProfile = "~/Maildir";
    // Texts are read as UTF-8, so the two-byte sequences of field 6 arrive as the characters 200
    // and 248. The form is kept scrambled, not unscrambled.
    r.WinMsgPassword = QString(QChar(200)) + "*C" + QChar(248);
    r.SmtpServer = "smtp.example.org";
    r.Pop3Server = "pop.example.org";
    r.MailUserName = "orders";
    r.MailPassword = "clear-pw";
    r.FromName = QString::fromUtf8("José Müller");
    r.FromAddress = "jose@example.org";
    r.SmtpAuthentication = -1;
    r.Pop3BeforeSmtp = 0;
    r.Pop3Port = 995;
    r.SmtpPort = 587;
    r.ServerTimeout = 30;
    r.ProcessInbound = true;
    r.ProcessOutbound = false;
    r.InboundDir = "/srv/in/";
    r.CreateAttachmentFiles = true;
    r.CreateResultFiles = false;
    r.InboundFileType = "*.TXT";
    r.ResultFileType = "*.RES";
    r.OutboundMode = 1;
    r.OutboundDir = "/";
    r.OutboundFileType = "*.INF";
    r.ProcessedFileType = "*.PRC";
    r.AddressLine = 3;
    r.AddressSep1 = "<";
    r.AddressSep2 = ">";
    r.AttachmentLine = 4;
    r.AttachmentSep1 = "{";
    r.AttachmentSep2 = "}";
    r.SubjectLine = 5;
    r.SubjectSep1 = "Subject: ";
    r.SubjectSep2 = "|";
    r.MessageLine = 6;
    r.MessageSep1 = "[";
    r.MessageSep2 = "]";
    r.SendRecipient = "a@example.org";
    r.SendSubject = "Files";
    r.SendMessageText = "line 1\r\nline 2";
    r.DeleteAttachmentFile = true;
    // These modes are not among fields 1..44. They come from the extension block, which
    // referenceLayout writes with POP3 mode 2 and SMTP mode 1.
    r.Pop3Security = TlsMode::Implicit;
    r.SmtpSecurity = TlsMode::StartTls;
    return r;
}

// The inbound directory has no trailing "/", so unlike the reference profile it reads back
// unchanged and the record compares equal after a round trip.
ProfileRecord profile(const QString &name, const QString &password)
{
    ProfileRecord r = referenceStored();
    r.ProfileName = name;
    r.MailPassword = password;
    r.InboundDir = "/srv/in-" + name;
    return r;
}

// Decodes slot n directly, starting at byte (n - 1) * RecordLength (slot 4 starts at 3 *
// RecordLength). This shows what is stored even in a slot outside the count, and the password in
// its stored form.
ProfileRecord slotAsStored(const QString &path, int n)
{
    ProfileRecord r;
    decodeRecord(readFile(path).mid((n - 1) * RecordLength, RecordLength), r);
    return r;
}

} // namespace

class TestProfileFile : public QObject
{
    Q_OBJECT

    std::unique_ptr<pcntest::TempConfig> m_tmp;
    QString m_path;
    QStringList m_messages;
    StoreMessageHandler m_previous;

private slots:
    // Runs before each test. Replacing m_tmp drops the previous TempConfig, and the handler makes
    // store messages assertable instead of being shown.
    void init()
    {
        m_tmp = std::make_unique<pcntest::TempConfig>();
        QVERIFY(m_tmp->isValid());
        m_path = m_tmp->path() + "/PCN3PF.PCF";
        m_messages.clear();
        m_previous = setStoreMessageHandler(
            [this](StoreMessageIcon, const QString &text) { m_messages << text; });
    }
    // Restores whatever handler was installed before, so that the lambda capturing this does not
    // outlive the test.
    void cleanup() { setStoreMessageHandler(m_previous); }

    void referenceLayout()
    {
        Bytes slot = referenceFields();
        // Version 1 block: tag, version 1, a field length of 4, then POP3 mode 2 and SMTP mode 1.
        slot.raw("PCNX").i16(1).i16(4).i16(2).i16(1);
        const QByteArray fixture = headerSlot(2) + slot.slot();
        QVERIFY(writeFile(m_path, fixture));

        // The writer reproduces the layout byte for byte.
        QCOMPARE(encodeRecord(referenceStored()), fixture.mid(RecordLength));
        ProfileRecord decoded;
        QVERIFY(decodeRecord(fixture.mid(RecordLength), decoded));
        QCOMPARE(decoded, referenceStored());

        // The reader: one trailing "/" off the inbound directory, the lone "/" kept, the old
        // clear password taken as it is.
        ProfileRecord rec;
        QVERIFY(ReadProfileRecord(m_path, rec, 2));
        ProfileRecord expected = referenceStored();
        expected.InboundDir = "/srv/in";
        QCOMPARE(rec, expected);
        // The reader hands back the scrambled form. Unscrambling the four stored characters gives
        // the three-character text.
        QCOMPARE(UnscrambleText(rec.WinMsgPassword), QString("az0"));

        ProfileRecord header;
        QVERIFY(ReadProfileRecord(m_path, header, 1));
        QCOMPARE(header.RecordNumber, 2);
        QCOMPARE(header.ProfileName, QString("TandrilV3"));
        // The header slot is never matched by name, and the only record in use is number 2.
        QCOMPARE(FindProfileByName(m_path, "Orders"), qint16(2));
    }

    void fixedPartIs90Bytes()
    {
        // Empty fields take 4 bytes for RecordNumber plus 2 bytes for each of the other 43 fields
        // (a number, or a text holding only its zero length), which gives 90.
        const QByteArray empty = encodeRecord(ProfileRecord());
        QCOMPARE(empty.size(), RecordLength);
        QCOMPARE(empty.mid(90, 4), QByteArray("PCNX"));
        // Even a default record carries a version 1 block: version 1, length 4, and both modes 0.
        // The rest of the slot is zeros.
        QCOMPARE(empty.mid(94, 8), QByteArray("\x01\x00\x04\x00\x00\x00\x00\x00", 8));
        QVERIFY(empty.mid(102).count('\0') == RecordLength - 102);
    }

    void extensionBlock_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("pad");
        QTest::addColumn<int>("pop3Security");
        QTest::addColumn<int>("smtpSecurity");
        QTest::addColumn<QByteArray>("pop3Pin");
        QTest::addColumn<QByteArray>("smtpPin");
        const QByteArray fields = referenceFields().b;
        const QByteArray pinA(32, '\xa1'), pinB(32, '\xb2');
        const QByteArray none;
        // The rows up to "tag cut by end of file" hold no usable block, so both modes stay 0.
        // "record ends the file" leaves the slot short, and the record must still read.
        QTest::newRow("zero tail") << QByteArray() << true << 0 << 0 << none << none;
        QTest::newRow("record ends the file") << QByteArray() << false << 0 << 0 << none << none;
        QTest::newRow("stale text")
            << QByteArray("ple.org\x05\x00hello", 14) << true << 0 << 0 << none << none;
        // A longer record (with its block) overwritten only up to field 44 of a shorter one.
        ProfileRecord longer = referenceStored();
        // The 300-byte text pushes this record's block far past where the shorter record's field
        // 44 ends, so the tail taken here is the longer record's text bytes, not a block.
        longer.SendMessageText = QString(300, 'm');
        longer.Pop3Security = TlsMode::Implicit;
        longer.SmtpSecurity = TlsMode::Implicit;
        QTest::newRow("after a shorter rewrite")
            << encodeRecord(longer).mid(fields.size(), 200) << true << 0 << 0 << none << none;
        QTest::newRow("tag, length past the record")
            << Bytes().raw("PCNX").i16(1).i16(0xffff).b << true << 0 << 0 << none << none;
        QTest::newRow("tag, version 0")
            << Bytes().raw("PCNX").i16(0).i16(4).i16(2).i16(2).b << true << 0 << 0 << none << none;
        QTest::newRow("tag cut by end of file")
            << QByteArray("PCNX\x01", 5) << false << 0 << 0 << none << none;
        QTest::newRow("valid block")
            << Bytes().raw("PCNX").i16(1).i16(4).i16(2).i16(1).b << true << 2 << 1 << none << none;
        // The third value would be a version 2 POP3 pin length of 7, which runs past the 6-byte
        // block, so only the two modes are taken.
        QTest::newRow("later version, longer block")
            << Bytes().raw("PCNX").i16(2).i16(6).i16(1).i16(2).i16(7).b << true << 1 << 2 << none
            << none;
        // With a length of 2 only the POP3 mode is inside the block. The SMTP mode stays 0 even
        // though a 2 follows.
        QTest::newRow("block holding one field")
            << Bytes().raw("PCNX").i16(1).i16(2).i16(2).i16(2).b << true << 2 << 0 << none << none;
        // Version 2 appends one pin per server; a version 1 block reads unpinned (above).
        const int v2 = 4 + 2 + 32 + 2 + 32;
        QTest::newRow("version 2, both pinned")
            << Bytes().raw("PCNX").i16(2).i16(v2).i16(2).i16(1).t(pinA).t(pinB).b << true << 2 << 1
            << pinA << pinB;
        QTest::newRow("version 2, SMTP pinned")
            << Bytes().raw("PCNX").i16(2).i16(4 + 2 + 2 + 32).i16(0).i16(2).t("").t(pinB).b << true
            << 0 << 2 << none << pinB;
        QTest::newRow("pin cut by the block's end")
            << Bytes().raw("PCNX").i16(2).i16(4 + 2 + 10).i16(2).i16(2).t(pinA).b << true << 2 << 2
            << none << none;
        QTest::newRow("later version, fields after the pins")
            << Bytes().raw("PCNX").i16(3).i16(v2 + 2).i16(1).i16(2).t(pinA).t(pinB).i16(9).b << true
            << 1 << 2 << pinA << pinB;
    }
    void extensionBlock()
    {
        QFETCH(QByteArray, tail);
        QFETCH(bool, pad);
        QFETCH(int, pop3Security);
        QFETCH(int, smtpSecurity);
        QFETCH(QByteArray, pop3Pin);
        QFETCH(QByteArray, smtpPin);
        QByteArray slot = referenceFields().b + tail;
        // 'Z' filler after field 44 or after the block checks that bytes outside a valid block
        // never turn into fields.
        if (pad)
            slot.append(QByteArray(RecordLength - slot.size(), 'Z'));
        QVERIFY(writeFile(m_path, headerSlot(2) + slot));
        ProfileRecord rec;
        QVERIFY(ReadProfileRecord(m_path, rec, 2));
        QCOMPARE(rec.ProfileName, QString("Orders"));
        QCOMPARE(rec.DeleteAttachmentFile, true);
        QCOMPARE(rec.Pop3Security, TlsMode(pop3Security));
        QCOMPARE(rec.SmtpSecurity, TlsMode(smtpSecurity));
        QCOMPARE(rec.Pop3CertificatePin, pop3Pin);
        QCOMPARE(rec.SmtpCertificatePin, smtpPin);
    }

    // What a reader of version 1 does with a block it finds (tag, a version of at least 1,
    // a length that fits; the two modes from the first four bytes) still gives the modes
    // of a pinned record, and a record without pins is written as version 1.
    void pinsAndOlderReaders()
    {
        ProfileRecord pinned = referenceStored();
        pinned.Pop3CertificatePin = QByteArray(32, '\x11');
        pinned.SmtpCertificatePin = QByteArray(32, '\x22');
        // The block starts right after field 44, at the byte count of referenceFields.
        const qsizetype at = referenceFields().b.size();
        const QByteArray bytes = encodeRecord(pinned);
        const QByteArray block = bytes.mid(at, 8);
        QCOMPARE(block.left(4), QByteArray("PCNX"));
        QCOMPARE(qFromLittleEndian<qint16>(block.constData() + 4), qint16(2));
        const quint16 length = qFromLittleEndian<quint16>(block.constData() + 6);
        // The written length must leave the block inside the slot, or a version 1 reader would
        // reject the block and lose the modes.
        QVERIFY(at + 8 + length <= RecordLength);
        QCOMPARE(qFromLittleEndian<qint16>(bytes.constData() + at + 8), qint16(2));
        QCOMPARE(qFromLittleEndian<qint16>(bytes.constData() + at + 10), qint16(1));

        ProfileRecord back;
        QVERIFY(decodeRecord(bytes, back));
        QCOMPARE(back, pinned);

        // Through the file: kept by add, read, and by a delete that moves the record down.
        QVERIFY(CreateProfileFile(m_path));
        ProfileRecord first = profile("first", "pw");
        QVERIFY(AddProfileRecord(m_path, first));
        QVERIFY(AddProfileRecord(m_path, pinned));
        // Deleting record 2 moves the pinned record from slot 3 down to slot 2, so the pins must
        // survive the copy.
        QVERIFY(DeleteProfileRecord(m_path, 2));
        QVERIFY(ReadProfileRecord(m_path, back, 2));
        QCOMPARE(back.Pop3CertificatePin, pinned.Pop3CertificatePin);
        QCOMPARE(back.SmtpCertificatePin, pinned.SmtpCertificatePin);

        // Without pins the writer stays at version 1 with length 4.
        QCOMPARE(encodeRecord(referenceStored()).mid(at, 8), Bytes().raw("PCNX").i16(1).i16(4).b);
    }

    // Version 3 after the pins: inbound protocol, IMAP folder, action after filing, its
    // folder. Records of versions 1 and 2 read as POP3 with the defaults; a block cut
    // short keeps the defaults from the first field it does not hold whole.
    void imapFields_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("filedFolder");
        QTest::addColumn<QByteArray>("pop3Pin");
        const QByteArray pin(32, '\x5a'), none;
        // The whole version 3 block: modes, two pins, then the four fields.
        auto v3 = [&](int protocol, const QByteArray &folder, int action, const QByteArray &filed) {
            Bytes f;
            // Fields of 2 + 2 + 34 + 2 bytes precede the protocol, which gives the 40 bytes named
            // pins below.
            f.i16(2).i16(1).t(pin).t("").i16(protocol).t(folder).i16(action).t(filed);
            return f.b;
        };
        auto block = [](int version, const QByteArray &fields, int length) {
            return Bytes().raw("PCNX").i16(version).i16(length).raw(fields).b;
        };
        auto whole = [&](int version, const QByteArray &fields) {
            return block(version, fields, int(fields.size()));
        };
        // 68 bytes: 40 up to the pins, then protocol 2, "Orders/In" 2 + 9, action 2, "Orders/Done"
        // 2 + 11.
        const QByteArray full = v3(1, "Orders/In", 1, "Orders/Done");
        const int all = int(full.size());
        QTest::newRow("no block") << QByteArray() << 0 << "INBOX" << 0 << "Filed" << none;
        QTest::newRow("version 1")
            << block(1, Bytes().i16(2).i16(1).b, 4) << 0 << "INBOX" << 0 << "Filed" << none;
        QTest::newRow("version 2") << block(2, Bytes().i16(2).i16(1).t(pin).t("").b, 4 + 34 + 2)
                                   << 0 << "INBOX" << 0 << "Filed" << pin;
        QTest::newRow("version 3")
            << block(3, full, all) << 1 << "Orders/In" << 1 << "Orders/Done" << pin;
        QTest::newRow("keep and mark seen, UTF-8 folder")
            << whole(3, v3(1, "Eing\xC3\xA4nge", 2, "")) << 1 << QString::fromUtf8("Eingänge") << 2
            << "" << pin;
        const int pins = 4 + 34 + 2;
        QTest::newRow("cut after the pins")
            << block(3, full, pins) << 0 << "INBOX" << 0 << "Filed" << pin;
        // 48 bytes hold the protocol and only 4 of the folder's 9 bytes, so protocol 1 is kept and
        // the folder and everything after it stay at their defaults.
        QTest::newRow("cut inside the folder")
            << block(3, full, pins + 2 + 2 + 4) << 1 << "INBOX" << 0 << "Filed" << pin;
        // 53 bytes end right after "Orders/In", so the action and the filed folder are cut.
        QTest::newRow("cut before the action")
            << block(3, full, pins + 2 + 2 + 9) << 1 << "Orders/In" << 0 << "Filed" << pin;
        // Only the last byte of "Orders/Done" is missing, and that alone is enough to keep the
        // default "Filed".
        QTest::newRow("cut inside the filed folder")
            << block(3, full, all - 1) << 1 << "Orders/In" << 1 << "Filed" << pin;
        // Out-of-range protocol 7 and action -3 fall back to 0, while the folder texts beside them
        // are still taken.
        QTest::newRow("unknown protocol and action")
            << whole(3, v3(7, "X", -3, "Y")) << 0 << "X" << 0 << "Y" << pin;
        QTest::newRow("later version, more fields")
            << block(4, full + Bytes().i16(5).b, all + 2) << 1 << "Orders/In" << 1 << "Orders/Done"
            << pin;
    }
    void imapFields()
    {
        QFETCH(QByteArray, tail);
        QFETCH(int, protocol);
        QFETCH(QString, folder);
        QFETCH(int, action);
        QFETCH(QString, filedFolder);
        QFETCH(QByteArray, pop3Pin);
        QByteArray slot = referenceFields().b + tail;
        // Zero padding here, so a slot without a block reads as having none.
        slot.append(QByteArray(RecordLength - slot.size(), '\0'));
        QVERIFY(writeFile(m_path, headerSlot(2) + slot));
        ProfileRecord rec;
        QVERIFY(ReadProfileRecord(m_path, rec, 2));
        QCOMPARE(rec.InboundMailProtocol, InboundProtocol(protocol));
        QCOMPARE(rec.ImapFolder, folder);
        QCOMPARE(rec.AfterFiling, AfterFilingAction(action));
        QCOMPARE(rec.ImapFiledFolder, filedFolder);
        QCOMPARE(rec.Pop3CertificatePin, pop3Pin);
        QCOMPARE(rec.DeleteAttachmentFile, true);
    }

    // A record is written at the lowest version that holds its values: an IMAP setting
    // makes it version 3 (pins written, empty ones too); back at the defaults it is the
    // version 1 block of before, byte for byte.
    void imapFieldsWritten()
    {
        const qsizetype at = referenceFields().b.size();
        ProfileRecord imap = referenceStored();
        imap.InboundMailProtocol = InboundProtocol::Imap;
        imap.ImapFolder = "Shared/Orders";
        imap.AfterFiling = AfterFilingAction::KeepMarkSeen;
        imap.ImapFiledFolder = "";
        const QByteArray bytes = encodeRecord(imap);
        // Version 3 has to carry the pin slots to reach the fields after them, so both pins are
        // written as empty texts (00 00).
        const QByteArray fields =
            Bytes().i16(2).i16(1).t("").t("").i16(1).t("Shared/Orders").i16(2).t("").b;
        QCOMPARE(bytes.mid(at, 8 + fields.size()),
                 Bytes().raw("PCNX").i16(3).i16(int(fields.size())).raw(fields).b);

        // Through the file, and only the folder differing from its default is enough.
        QVERIFY(CreateProfileFile(m_path));
        QVERIFY(AddProfileRecord(m_path, imap));
        ProfileRecord onlyFolder = profile("folder", "pw");
        onlyFolder.ImapFolder = "Other";
        QVERIFY(AddProfileRecord(m_path, onlyFolder));
        ProfileRecord back;
        QVERIFY(ReadProfileRecord(m_path, back, 2));
        // referenceStored's "/srv/in/" comes back with its trailing "/" removed.
        imap.InboundDir = "/srv/in"; // the reader's trailing "/"
        QCOMPARE(back, imap);
        QVERIFY(ReadProfileRecord(m_path, back, 3));
        // Only ImapFolder differs from the defaults, yet the record must still round-trip, so that
        // one field is enough to raise the version.
        QCOMPARE(back, onlyFolder);

        ProfileRecord pop3 = imap;
        pop3.InboundDir = referenceStored().InboundDir;
        pop3.InboundMailProtocol = InboundProtocol::Pop3;
        pop3.ImapFolder = "INBOX";
        pop3.AfterFiling = AfterFilingAction::Delete;
        pop3.ImapFiledFolder = "Filed";
        // Setting the IMAP values back to their defaults brings the bytes back to the reference's
        // version 1 block.
        QCOMPARE(encodeRecord(pop3), encodeRecord(referenceStored()));
    }

    void createAddReadDelete()
    {
        QVERIFY(CreateProfileFile(m_path));
        // A new file is just the header slot, with a count of 1 and no profiles.
        QCOMPARE(QFileInfo(m_path).size(), RecordLength);
        ProfileRecord header;
        QVERIFY(ReadProfileRecord(m_path, header, 1));
        QCOMPARE(header.RecordNumber, 1);
        QCOMPARE(FindProfileByName(m_path, "A"), qint16(-1));

        ProfileRecord a = profile("A", "pw-a"), b = profile("B", "pw-b"), c = profile("C", "pw-c");
        b.Pop3Security = TlsMode::Plain;
        b.SmtpSecurity = TlsMode::Implicit;
        for (ProfileRecord *r : {&a, &b, &c}) {
            // The incoming number is ignored. Add takes the next free slot and writes that number
            // back into the caller's record.
            r->RecordNumber = 99;
            QVERIFY(AddProfileRecord(m_path, *r));
        }
        QCOMPARE(a.RecordNumber, 2);
        QCOMPARE(b.RecordNumber, 3);
        QCOMPARE(c.RecordNumber, 4);
        for (const ProfileRecord &r : {a, b, c}) {
            ProfileRecord back;
            QVERIFY(ReadProfileRecord(m_path, back, r.RecordNumber));
            QCOMPARE(back, r);
        }

        // Deleting record 3 copies the following records down one slot and lowers the header count
        // from 4 to 3, without shrinking the file.
        QVERIFY(DeleteProfileRecord(m_path, 3));
        QVERIFY(ReadProfileRecord(m_path, header, 1));
        QCOMPARE(header.RecordNumber, 3);
        ProfileRecord back;
        QVERIFY(ReadProfileRecord(m_path, back, 2));
        QCOMPARE(back, a);
        QVERIFY(ReadProfileRecord(m_path, back, 3));
        ProfileRecord movedC = c;
        movedC.RecordNumber = 3;
        QCOMPARE(back, movedC);
        QCOMPARE(slotAsStored(m_path, 4).ProfileName, QString("C")); // stale, out of use
        QCOMPARE(QFileInfo(m_path).size(), 4 * RecordLength);
        QCOMPARE(FindProfileByName(m_path, "B"), qint16(-1));
        QCOMPARE(FindProfileByName(m_path, "C"), qint16(3));

        // Deleting the last record changes only the header's count.
        const QByteArray before = readFile(m_path);
        QVERIFY(DeleteProfileRecord(m_path, 3));
        const QByteArray after = readFile(m_path);
        // The count goes from 3 to 2, and every byte after the first four stays as it was.
        QCOMPARE(after.left(4), QByteArray("\x02\x00\x00\x00", 4));
        QCOMPARE(after.mid(4), before.mid(4));
        QCOMPARE(FindProfileByName(m_path, "C"), qint16(-1));
        QVERIFY(m_messages.isEmpty());
    }

    void deleteOutsideRecordsInUse_data()
    {
        QTest::addColumn<int>("d");
        QTest::newRow("header") << 1;
        QTest::newRow("zero") << 0;
        QTest::newRow("past the count") << 4;
        QTest::newRow("stale slot") << 5;
    }
    void deleteOutsideRecordsInUse()
    {
        QFETCH(int, d);
        QVERIFY(CreateProfileFile(m_path));
        for (const char *n : {"A", "B", "C"}) {
            ProfileRecord r = profile(n, "");
            QVERIFY(AddProfileRecord(m_path, r));
        }
        QVERIFY(DeleteProfileRecord(m_path, 4)); // slot 5 now stale
        const QByteArray before = readFile(m_path);
        // Every d outside 2..count is refused for both delete and update, and the file is left
        // byte for byte as before.
        QVERIFY(!DeleteProfileRecord(m_path, d));
        QCOMPARE(readFile(m_path), before);
        ProfileRecord stale = profile("X", "");
        stale.RecordNumber = d;
        QVERIFY(!UpdateProfileRecord(m_path, stale));
        QCOMPARE(readFile(m_path), before);
    }

    void findIsExact()
    {
        QVERIFY(CreateProfileFile(m_path));
        for (const char *n : {"ABC", "abc ", "Ab"}) {
            ProfileRecord r = profile(n, "");
            QVERIFY(AddProfileRecord(m_path, r));
        }
        // Names match exactly: no case folding and no trimming of spaces.
        QCOMPARE(FindProfileByName(m_path, "abc"), qint16(-1));
        QCOMPARE(FindProfileByName(m_path, "ABC"), qint16(2));
        QCOMPARE(FindProfileByName(m_path, "abc "), qint16(3));
        QCOMPARE(FindProfileByName(m_path, ""), qint16(-1));
    }

    void unusableFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // "<missing>" and "<dir>" are special
        // -2 (with the message) only when the header cannot be read; a readable header
        // whose count is at most 1 names no profile.
        QTest::addColumn<int>("found");
        QTest::newRow("missing") << QByteArray("<missing>") << -2;
        QTest::newRow("directory") << QByteArray("<dir>") << -2;
        QTest::newRow("empty") << QByteArray() << -2;
        QTest::newRow("truncated header") << headerSlot(3).left(50) << -2;
        QTest::newRow("header count 0") << headerSlot(0) + referenceFields().slot() << -1;
        QTest::newRow("header count -1") << headerSlot(-1) + referenceFields().slot() << -1;
        // The header claims a count of 3, but its ProfileName length of 9000 runs past the 106
        // bytes present, so the header cannot be read.
        QTest::newRow("text length past the end")
            << Bytes().i32(3).i16(True16).i16(9000).b + QByteArray(100, 'x') << -2;
    }
    void unusableFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, found);
        if (content == "<dir>")
            QVERIFY(QDir().mkdir(m_path));
        else if (content != "<missing>")
            QVERIFY(writeFile(m_path, content));
        const QByteArray before = readFile(m_path);

        ProfileRecord r = profile("A", "secret");
        QVERIFY(!AddProfileRecord(m_path, r));
        // profile() copies referenceStored, whose number is 2, and a failed add does not change
        // it.
        QCOMPARE(r.RecordNumber, 2); // the caller's record is left as it was
        QVERIFY(!UpdateProfileRecord(m_path, r));
        QVERIFY(!DeleteProfileRecord(m_path, 2));
        ProfileRecord read = profile("junk", "junk");
        read.RecordNumber = 7;
        // Only files holding at least two whole slots let slot 2 be read. Here those are the count
        // 0 and count -1 files.
        if (content != "<missing>" && content.size() >= 2 * RecordLength) {
            QVERIFY(ReadProfileRecord(m_path, read, 2)); // the slot itself is readable
        } else {
            QVERIFY(!ReadProfileRecord(m_path, read, 2));
            // A failed read resets the record to defaults, wiping the "junk" values and the number
            // 7.
            QCOMPARE(read, ProfileRecord());
        }
        QCOMPARE(FindProfileByName(m_path, "A"), qint16(found));
        if (found == -2) {
            QCOMPARE(m_messages,
                     QStringList("Error reading configuration file: \"" + m_path + "\""));
        } else {
            // The slot after the header holds "Orders", outside the records in use.
            QCOMPARE(FindProfileByName(m_path, "Orders"), qint16(-1));
            QVERIFY(m_messages.isEmpty());
        }

        QCOMPARE(QFileInfo::exists(m_path), content != "<missing>");
        // A directory cannot be read as a file, so its contents are not compared.
        if (content != "<dir>")
            QCOMPARE(readFile(m_path), before);
    }

    void recordSizeLimit_data()
    {
        QTest::addColumn<int>("textBytes");
        QTest::addColumn<bool>("defaultSecurity");
        QTest::addColumn<bool>("fits");
        // 90 bytes of other fields plus 4910 text bytes fill a record exactly, so the 12-byte
        // version 1 block (tag, version, length, two modes) has to be left out. That works only
        // because the modes are at their defaults. With Implicit the block must stay, so the limit
        // drops to 4898.
        QTest::newRow("4910, block dropped") << 4910 << true << true;
        QTest::newRow("4911") << 4911 << true << false;
        QTest::newRow("4898 with block") << 4898 << false << true;
        QTest::newRow("4899 with block") << 4899 << false << false;
        // 2456 characters of U+00E9 take 4912 bytes in UTF-8. The limit counts bytes, not
        // characters.
        QTest::newRow("multi-byte characters") << 4912 << true << false;
    }
    void recordSizeLimit()
    {
        QFETCH(int, textBytes);
        QFETCH(bool, defaultSecurity);
        QFETCH(bool, fits);
        QVERIFY(CreateProfileFile(m_path));
        ProfileRecord small;
        small.ProfileName = "small";
        // The small record takes slot 2, so big would become record 3, and the failure path can
        // also try to update an existing record.
        QVERIFY(AddProfileRecord(m_path, small));

        ProfileRecord big;
        big.SmtpSecurity = defaultSecurity ? TlsMode::Plain : TlsMode::Implicit;
        if (QByteArray(QTest::currentDataTag()).startsWith("multi"))
            big.SendMessageText = QString(textBytes / 2, QChar(0xE9)); // 2 bytes each
        else
            big.SendMessageText = QString(textBytes, 'x');
        const QByteArray before = readFile(m_path);
        QCOMPARE(AddProfileRecord(m_path, big), fits);
        if (!fits) {
            QCOMPARE(readFile(m_path), before);
            // Rewriting record 2 with the oversized record is refused as well, and the small
            // record stays in place.
            big.RecordNumber = 2;
            QVERIFY(!UpdateProfileRecord(m_path, big));
            QCOMPARE(readFile(m_path), before);
            return;
        }
        ProfileRecord back;
        QVERIFY(ReadProfileRecord(m_path, back, 3));
        QCOMPARE(back, big);
    }

    void scrambleRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QString all;
        for (int c = 1; c <= 254; ++c)
            all += QChar(c);
        QTest::newRow("codes 1..254") << all;
        QTest::newRow("empty") << QString();
        QTest::newRow("other scripts") << QString::fromUtf8("пароль € 密码 😀");
    }
    void scrambleRoundTrip()
    {
        QFETCH(QString, text);
        // Enough rounds that every key value 1..230 comes up.
        QSet<int> keys;
        for (int i = 0; i < 3000; ++i) {
            const QString s = ScrambleText(text);
            // One key character plus one character per UTF-8 byte, so "az0" becomes the four
            // characters seen in referenceStored.
            QCOMPARE(s.size(), text.toUtf8().size() + 1);
            const int k = s.at(0).unicode();
            QVERIFY(k >= 1 && k <= 230);
            keys.insert(k);
            for (QChar ch : s)
                QVERIFY(ch.unicode() >= 1 && ch.unicode() <= 255);
            QCOMPARE(UnscrambleText(s), text);
        }
        // The key is checked across draws: over 3000 calls every value from 1 to 230 must appear.
        QCOMPARE(keys.size(), 230);
        QCOMPARE(UnscrambleText(QString()), QString());
    }

    void clearPasswordProtectedOnUpdate()
    {
        ProfileRecord old = referenceStored();
        old.MailPassword = "old-clear-pw";
        // Writes an old-style record directly, with the mail password in clear text, bypassing
        // AddProfileRecord.
        QVERIFY(writeFile(m_path, headerSlot(2) + encodeRecord(old)));

        ProfileRecord rec;
        QVERIFY(ReadProfileRecord(m_path, rec, 2));
        QCOMPARE(rec.MailPassword, QString("old-clear-pw"));
        // Writing the record back replaces the clear password with its protected "PCNP1:" form.
        QVERIFY(UpdateProfileRecord(m_path, rec));
        QVERIFY(!readFile(m_path).contains("old-clear-pw"));
        QVERIFY(slotAsStored(m_path, 2).MailPassword.startsWith("PCNP1:"));
        ProfileRecord back;
        QVERIFY(ReadProfileRecord(m_path, back, 2));
        QCOMPARE(back, rec);

        // Another machine's key cannot open it: no password rather than the stored form.
        const QByteArray ownKey = readFile(PasswordProtection::keyFilePath());
        // A different 32-byte key stands for another machine's key.
        QVERIFY(writeFile(PasswordProtection::keyFilePath(), QByteArray(32, 'k')));
        QVERIFY(ReadProfileRecord(m_path, back, 2));
        QCOMPARE(back.MailPassword, QString());
        QCOMPARE(back.WinMsgPassword, QString());

        // Switching the profile off there writes the record back without erasing the
        // password: with the right key it opens again.
        back.Enabled = !back.Enabled;
        QVERIFY(UpdateProfileRecord(m_path, back));
        QVERIFY(writeFile(PasswordProtection::keyFilePath(), ownKey));
        ProfileRecord again;
        QVERIFY(ReadProfileRecord(m_path, again, 2));
        QCOMPARE(again.MailPassword, QString("old-clear-pw"));
        QCOMPARE(again.Enabled, back.Enabled);
    }

    void noSecretInTheClear()
    {
        // Makes sure a settings file exists, so that the scan below covers it as well.
        QVERIFY(MdlRegistry::WriteProductValue("GlobalConfig", "AutoInit", QString("1")));
        QVERIFY(CreateProfileFile(m_path));
        ProfileRecord r = profile("P", "Hunter2-mail");
        // The local password is passed in its scrambled form, and the file must not hold even that
        // form, only a protected one.
        const QString scrambled = ScrambleText("Hunter2-local");
        r.WinMsgPassword = scrambled;
        QVERIFY(AddProfileRecord(m_path, r));
        ProfileRecord back;
        QVERIFY(ReadProfileRecord(m_path, back, 2));
        QCOMPARE(back.MailPassword, QString("Hunter2-mail"));
        QCOMPARE(back.WinMsgPassword, scrambled);

        // Walks every file, hidden ones included, in every subdirectory of the temporary
        // configuration.
        QDirIterator it(m_tmp->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QByteArray bytes = readFile(it.next());
            ++files;
            QVERIFY2(!bytes.contains("Hunter2"), qPrintable(it.filePath()));
            QVERIFY2(!bytes.contains(scrambled.toUtf8()), qPrintable(it.filePath()));
        }
        QVERIFY(files >= 3); // profile file, settings, key

        const QString key = PasswordProtection::keyFilePath();
        QCOMPARE(key, m_tmp->path() + "/cfg/machine.key");
        QCOMPARE(QFileInfo(key).size(), 32);
        const auto ownerRW = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ReadUser | QFileDevice::WriteUser;
        // 0x7777 keeps every permission bit. Only owner and user read and write may be set, so
        // group and others get nothing and no execute bit is set.
        QCOMPARE(QFileInfo(key).permissions() & 0x7777, ownerRW);
        QCOMPARE(QFileInfo(MdlRegistry::settingsFilePath()).permissions() & 0x7777, ownerRW);
    }

    void noKeyNoWrite()
    {
        // The configuration directory cannot be made, so no key: a password is never
        // written unprotected instead.
        QVERIFY(writeFile(m_tmp->path() + "/blocker", "x"));
        qputenv("PARCELON_CONFIG_DIR", QFile::encodeName(m_tmp->path() + "/blocker/cfg"));
        // The profile file itself lives outside the blocked directory, so it can still be created.
        QVERIFY(CreateProfileFile(m_path));
        const QByteArray before = readFile(m_path);
        ProfileRecord r = profile("P", "Hunter2");
        QVERIFY(!AddProfileRecord(m_path, r));
        QCOMPARE(readFile(m_path), before);
        r.MailPassword.clear();
        // referenceStored still sets WinMsgPassword, so the record holds a secret and is still
        // refused.
        QVERIFY(!AddProfileRecord(m_path, r)); // the local mail password is protected too
        r.WinMsgPassword.clear();
        // With no password left nothing needs the key, and the add succeeds.
        QVERIFY(AddProfileRecord(m_path, r));
    }

    void defaultPathFromSettings()
    {
        QCOMPARE(profileFilePath(), m_tmp->path() + "/cfg/PCN3PF.PCF");
        // A path stored in the settings replaces the default one.
        QVERIFY(MdlRegistry::WriteProductValue("GlobalConfig", "ProfilesConfigFile", m_path));
        QCOMPARE(profileFilePath(), m_path);
        // The overloads without a path use profileFilePath(), so the record ends up in m_path as
        // record 2.
        QVERIFY(CreateProfileFile());
        ProfileRecord r = profile("viaSettings", "");
        QVERIFY(AddProfileRecord(r));
        QCOMPARE(FindProfileByName(m_path, "viaSettings"), qint16(2));
    }
};

QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
