// The mail system of the test build of pcneng3: a message is "sent" by copying its
// attachment into $PCN_TEST_SINK; a recipient containing "fail" is refused.
#include "engine/AgentEngine.h"
#include "engine/MailTransport.h"
#include "support/fileops/FileFunctions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace
{

// Each send copies the attachment into the directory named by the PCN_TEST_SINK environment
// variable, keeping its file name. Opening a session, closing it and fetching mail do nothing and
// always report success.
class FileDropTransport : public MailTransport
{
public:
    using MailTransport::MailTransport;
    SessionOpenResult OpenSession(const ProfileRecord &) override
    {
        return SessionOpenResult::Opened;
    }
    void CloseSession() override {}
    bool SendMail(QString &dest, QString &file, QString &, QString &text) override
    {
        // The text gets a CR and a blank appended before any check is made, so the caller's text
        // is changed even when the send then fails.
        text += QStringLiteral("\r ");
        if (!FileFunctions::FileExists(file)) {
            m_engine.LogError(QStringLiteral("Attachment File Not Found: ") + file);
            return false;
        }
        // A recipient containing "fail" anywhere is refused with nothing copied and nothing
        // logged.
        if (dest.contains(QStringLiteral("fail")))
            return false;
        const QDir sink(qEnvironmentVariable("PCN_TEST_SINK"));
        // QFile::copy does not overwrite, so a file of the same name already in the sink makes the
        // send fail.
        if (!QFile::copy(file, sink.filePath(QFileInfo(file).fileName())))
            return false;
        m_engine.LogInformation(QStringLiteral("Message Successfully Sent"));
        return true;
    }
    bool GetMail(const QString &, const QString &, bool, bool, const QString &) override
    {
        return true;
    }
};

} // namespace

// Only mail system 2 gets this transport.
void RegisterBuiltInMailTransports()
{
    MailTransportRegistry::Register(
        2, [](MailHost &e) { return std::make_unique<FileDropTransport>(e); });
}
