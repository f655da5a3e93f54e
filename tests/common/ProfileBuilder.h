#pragma once
// Profiles as the tests need them: an enabled Internet Mail profile, with the directories,
// file types and information-file lines of the usual shapes added as asked, e.g.
//   ProfileRecord p = ProfileBuilder("A").inbound(in).outbound(out).bracketFields();
// and the profile file written with the store.

#include "config/store/Mdl_FicheiroConf.h"

#include <QFile>
#include <QString>

namespace pcntest
{

class ProfileBuilder
{
public:
    explicit ProfileBuilder(const QString &name)
    {
        m_record.Enabled = true;
        m_record.ProfileName = name;
        m_record.MailSystem = 2;
    }

    // Inbound mail filed into dir: *.TXT attachments, *.RES result files. An empty dir
    // turns inbound processing off.
    ProfileBuilder &inbound(const QString &dir)
    {
        m_record.ProcessInbound = !dir.isEmpty();
        m_record.InboundDir = dir;
        m_record.CreateResultFiles = true;
        m_record.InboundFileType = QStringLiteral("*.TXT");
        m_record.ResultFileType = QStringLiteral("*.RES");
        return *this;
    }

    // Information files *.INF in dir, renamed *.PRC once sent. An empty dir turns
    // outbound processing off.
    ProfileBuilder &outbound(const QString &dir)
    {
        m_record.ProcessOutbound = !dir.isEmpty();
        m_record.OutboundDir = dir;
        m_record.OutboundMode = 2;
        m_record.OutboundFileType = QStringLiteral("*.INF");
        m_record.ProcessedFileType = QStringLiteral("*.PRC");
        return *this;
    }

    // Information files of three lines: "<recipient>", "[attachment]", "Subject: {text}".
    ProfileBuilder &bracketFields()
    {
        setFields({1, QStringLiteral("<"), QStringLiteral(">")},
                  {2, QStringLiteral("["), QStringLiteral("]")},
                  {3, QStringLiteral("Subject: {"), QStringLiteral("}")}, {0, {}, {}});
        return *this;
    }

    // Information files of four KEY=[value] lines: TO, FILE, SUBJECT, TEXT.
    ProfileBuilder &keyFields()
    {
        setFields({1, QStringLiteral("TO=["), QStringLiteral("]")},
                  {2, QStringLiteral("FILE=["), QStringLiteral("]")},
                  {3, QStringLiteral("SUBJECT=["), QStringLiteral("]")},
                  {4, QStringLiteral("TEXT=["), QStringLiteral("]")});
        return *this;
    }

    operator ProfileRecord() const { return m_record; }

private:
    struct Field {
        qint16 line;
        QString before, after;
    };
    void setFields(const Field &address, const Field &attachment, const Field &subject,
                   const Field &message)
    {
        m_record.AddressLine = address.line;
        m_record.AddressSep1 = address.before;
        m_record.AddressSep2 = address.after;
        m_record.AttachmentLine = attachment.line;
        m_record.AttachmentSep1 = attachment.before;
        m_record.AttachmentSep2 = attachment.after;
        m_record.SubjectLine = subject.line;
        m_record.SubjectSep1 = subject.before;
        m_record.SubjectSep2 = subject.after;
        m_record.MessageLine = message.line;
        m_record.MessageSep1 = message.before;
        m_record.MessageSep2 = message.after;
    }

    ProfileRecord m_record;
};

// A new profile file at path holding these profiles, in order.
template <typename Profiles> bool writeProfileFile(const QString &path, const Profiles &profiles)
{
    QFile::remove(path);
    if (!Mdl_FicheiroConf::CreateProfileFile(path))
        return false;
    for (ProfileRecord p : profiles) {
        if (!Mdl_FicheiroConf::AddProfileRecord(path, p))
            return false;
    }
    return true;
}

} // namespace pcntest
