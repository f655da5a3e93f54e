#pragma once

#include "config/store/Mdl_FicheiroConf.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The values of the profile editor's smaller dialogs (information file contents, send
// options, additional Internet settings), held while the editor is open: each dialog
// loads from them and writes them back on OK; the editor stores them in the profile
// record when its own OK succeeds.
namespace PendingValues
{
struct AuxValues {
    // Information file contents.
    qint16 AddressLine = 0;
    QString AddressSep1;
    QString AddressSep2;
    qint16 AttachmentLine = 0;
    QString AttachmentSep1;
    QString AttachmentSep2;
    qint16 SubjectLine = 0;
    QString SubjectSep1;
    QString SubjectSep2;
    qint16 MessageLine = 0;
    QString MessageSep1;
    QString MessageSep2;
    bool DeleteAttachmentFile = true;

    // Send options.
    QString SendRecipient;
    QString SendSubject;
    QString SendMessageText;

    // Additional Internet settings. Ports as the record stores them (16-bit patterns:
    // ports above 32767 read negative).
    bool SmtpAuthentication = false;
    bool Pop3BeforeSmtp = false;
    qint16 Pop3Port = 110;
    qint16 SmtpPort = 25;
    qint16 ServerTimeout = 30;
    qint16 Pop3Security = 0; // TlsMode as the record stores it
    qint16 SmtpSecurity = 0;
    // SHA-256 of the one certificate each server may show; set by the connection test
    // when the user trusts a certificate it was shown.
    QByteArray Pop3CertificatePin;
    QByteArray SmtpCertificatePin;
    // The inbound protocol; for IMAP the folder read and what happens after filing. The
    // inbound server, port, security and pin above serve either protocol.
    InboundProtocol InboundMailProtocol = InboundProtocol::Pop3;
    QString ImapFolder = QStringLiteral("INBOX");
    AfterFilingAction AfterFiling = AfterFilingAction::Delete;
    QString ImapFiledFolder = QStringLiteral("Filed");
    // The OAuth 2.0 fields of the profile edited (Mdl_FicheiroConf::CopyOAuthFields), kept
    // as loaded: no control edits them yet, and OK must not drop a profile's sign-in.
    ProfileRecord OAuthFields;

    bool operator==(const AuxValues &) const = default;
};

// Module-wide, like the editor's other state.
extern AuxValues Values;

// Back to the values above; the editor calls it each time it starts.
void ResetAuxValues();
} // namespace PendingValues
