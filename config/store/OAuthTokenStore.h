#pragma once

#include "config/store/Mdl_FicheiroConf.h"
#include "mailengine/oauth/RefreshTokenKeeper.h"

#include <QString>
#include <QStringList>

// The refresh tokens of OAuth 2.0 profiles, kept beside the profile file rather than in it:
// the engine replaces a token the provider rotated, and the profile file is written by the
// configuration alone. One file per profile, <configuration dir>/oauth/<OAuthTokenId>,
// mode 0600 in a 0700 directory, its content protected like MailPassword. A file is
// replaced whole (written, synced, renamed over the old one, directory synced), so a crash
// at any moment leaves either the old token or the new one, never neither.
namespace OAuthTokenStore
{

QString directory();

// A fresh key for a profile's token file: 32 random hex digits.
QString newTokenId();

struct Stored {
    QString RefreshToken;
    bool SignInNeeded = false; // the provider refused the token
    // Who signed in, as the provider named the account at the sign-in; for display only.
    QString Account = {};
};

// Missing file: an empty token, true. False with the reason when the file cannot be read
// or opened with this machine's key.
bool load(const QString &tokenId, Stored &out, QString &error);
bool save(const QString &tokenId, const Stored &stored, QString &error);
// Forgets the token (no file is no error).
bool remove(const QString &tokenId, QString &error);

// Whether a profile with this key has a token the provider has not refused.
bool isSignedIn(const QString &tokenId);

enum class SignInState { NotSignedIn, SignedIn, SignInNeeded };
// What the dialogs show for a profile with this key; account gets the stored account name.
// A file that cannot be read counts as not signed in.
SignInState stateOf(const QString &tokenId, QString *account = nullptr);

// Whether the profile logs on with a sign-in kept here (OAuth 2.0 tokens that do not come
// from a token command).
bool keepsSignIn(const ProfileRecord &r);

// The names of the enabled profiles in the file at profilesPath that keep a sign-in which
// is missing or which the provider refused: they cannot log on until signed in again. An
// unreadable file names none.
QStringList profilesNeedingSignIn(const QString &profilesPath);

// After a profile was deleted from the profile file at profilesPath: forgets its token,
// unless a profile still in that file carries the same key.
bool forgetDeleted(const QString &tokenId, const QString &profilesPath, QString &error);

} // namespace OAuthTokenStore

// The engine's keeper for one profile.
class ProfileTokenKeeper : public OAuth::RefreshTokenKeeper
{
public:
    explicit ProfileTokenKeeper(QString tokenId) : m_tokenId(std::move(tokenId)) {}
    bool load(QString &refreshToken, QString &error) override;
    bool save(const QString &refreshToken, QString &error) override;
    bool markSignInNeeded(QString &error) override;

private:
    QString m_tokenId;
};
