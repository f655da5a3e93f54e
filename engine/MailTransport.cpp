/*
 * Maps mail system numbers to transport creators, and gives every adapter the shared first steps
 * of a send and the report of a missing attachment.
 */
#include "engine/MailTransport.h"

#include "support/fileops/FileFunctions.h"

#include <map>

namespace
{
std::map<int, MailTransportCreator> &creators()
{
    static std::map<int, MailTransportCreator> table;
    return table;
}
} // namespace

void MailTransportRegistry::Register(int mailSystem, MailTransportCreator creator)
{
    creators()[mailSystem] = std::move(creator);
}

void MailTransportRegistry::Unregister(int mailSystem)
{
    creators().erase(mailSystem);
}

std::unique_ptr<MailTransport> MailTransportRegistry::Create(int mailSystem, MailHost &host)
{
    const auto it = creators().find(mailSystem);
    // An entry registered with an empty function counts as no adapter, so null is returned instead
    // of calling it.
    if (it == creators().end() || !it->second)
        return nullptr;
    return it->second(host);
}

bool MailTransport::BeginSend(const QString &FileToSend, QString &MsgText)
{
    // The CR and blank are appended before the file check, so MsgText carries them even when false
    // is returned.
    MsgText = MsgText + QLatin1Char('\r') + QLatin1Char(' ');
    if (FileFunctions::FileExists(FileToSend))
        return true;
    AttachmentNotFound(FileToSend);
    return false;
}

void MailTransport::AttachmentNotFound(const QString &FileToSend)
{
    const QString text = QStringLiteral("Attachment File Not Found: ") + FileToSend;
    m_engine.LogError(text);
    m_engine.Box(text);
}
