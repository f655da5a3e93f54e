/*
 * Runs pcnconf3's OAuth 2.0 commands on a terminal: StateText for --list, Run for --sign-in and
 * SignOut for --sign-out. Run first checks that the profile is signed in by the user and not
 * through a token command. It then builds the client from the profile, runs the device-code or
 * browser flow and stores the tokens. The profile record is written only when a new token key was
 * made. Instructions go to standard output and failures to standard error, each flushed at once.
 */
#include "configapp/SignIn.h"

#include "config/ProfileSignIn.h"
#include "config/oauth/ProfileToken.h"
#include "config/store/OAuthTokenStore.h"
#include "mailengine/oauth/BrowserSignIn.h"
#include "mailengine/oauth/OAuthJson.h"

#include <QProcess>

#include <cstdio>

namespace SignIn
{

namespace
{

void Print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    // The flows block while they wait for the user, so unflushed instructions would not show until
    // the flow ended.
    std::fflush(to);
}

int Fail(const QString &message)
{
    Print(stderr, QStringLiteral("pcnconf3: ") + message + u'\n');
    return 1;
}

bool IsOAuthProfile(const ProfileRecord &r)
{
    return ProfileToken::UsesToken(r);
}

// The design's rule for opening a link, for a program without a window: xdg-open, and only
// in a graphical session.
bool OpenInBrowser(const QUrl &url)
{
    // Without a graphical session nothing is opened and false is returned to the flow.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

} // namespace

QString StateText(const ProfileRecord &r)
{
    if (!IsOAuthProfile(r))
        return QString();
    // A profile fed by a token command has no sign-in of its own to report.
    if (r.OAuthSignInMethod == OAuthSignIn::Command)
        return QStringLiteral("token command");
    return OAuthTokenStore::isSignedIn(r.OAuthTokenId) ? QStringLiteral("signed in")
                                                       : QStringLiteral("sign-in needed");
}

// r is taken by value: the key that Store may give it is written to the file at path, not back to
// the caller.
int Run(ProfileRecord r, const QString &path, Flow flow)
{
    if (!IsOAuthProfile(r))
        return Fail(QStringLiteral("profile %1 logs on with a password (MailLogOn=Password)")
                        .arg(r.ProfileName));
    if (r.OAuthSignInMethod == OAuthSignIn::Command)
        return Fail(QStringLiteral("profile %1 takes its tokens from its token command: there is "
                                   "nothing to sign in")
                        .arg(r.ProfileName));
    // Clamps the profile's ServerTimeout to the range 5 to 300: 0 becomes 5 and 600 becomes 300.
    OAuth::Http http(qBound(5, int(r.ServerTimeout), 300));
    OAuth::Client client;
    QString why;
    if (!ProfileToken::ClientOf(r, http, client, why))
        return Fail(QStringLiteral("profile %1: %2").arg(r.ProfileName, why));

    OAuth::SystemClock clock;
    OAuth::SignInResult result;
    if (flow == Flow::Device) {
        result =
            OAuth::signInOnDevice(http, clock, client, [](const OAuth::DeviceAuthorization &d) {
                Print(stdout,
                      QStringLiteral("To sign in, open %1 in a browser and enter the code %2\n")
                          .arg(d.VerificationUri.toString(QUrl::FullyEncoded),
                               OAuth::displayText(d.UserCode, 64)));
                if (!d.VerificationUriComplete.isEmpty())
                    Print(stdout, QStringLiteral("(or open %1)\n")
                                      .arg(d.VerificationUriComplete.toString(QUrl::FullyEncoded)));
                Print(stdout, QStringLiteral("Waiting for the sign-in to finish...\n"));
            });
    } else {
        result = OAuth::signInWithBrowser(
            http, clock, client, OpenInBrowser,
            [](const QUrl &url) {
                Print(stdout,
                      QStringLiteral("Sign in with the browser at this address (it opens by "
                                     "itself in a graphical session):\n%1\n")
                          .arg(url.toString(QUrl::FullyEncoded)));
            },
            ProfileSignIn::BrowserTimeoutSeconds);
    }
    if (!result.Ok)
        return Fail(
            QStringLiteral("profile %1 was not signed in: %2").arg(r.ProfileName, result.Error));
    // Read before Store, which may fill in the key; the profile file is rewritten only for a new
    // key, since an existing key is already in it.
    const bool newKey = r.OAuthTokenId.isEmpty();
    if (!ProfileSignIn::Store(r, result.Tokens, why))
        return Fail(QStringLiteral("profile %1 was not signed in: %2").arg(r.ProfileName, why));
    if (newKey && !Mdl_FicheiroConf::UpdateProfileRecord(path, r)) {
        // When the new key cannot be written to the profile file, the stored tokens are removed,
        // so no token is left under a key the file does not name.
        OAuthTokenStore::remove(r.OAuthTokenId, why);
        return Fail(QStringLiteral("Error writing configuration file: \"") + path + u'"');
    }
    Print(stdout, QStringLiteral("Profile %1 is signed in.\n").arg(r.ProfileName));
    return 0;
}

int SignOut(const ProfileRecord &r)
{
    if (!IsOAuthProfile(r))
        return Fail(QStringLiteral("profile %1 logs on with a password (MailLogOn=Password)")
                        .arg(r.ProfileName));
    // The same clamp of ServerTimeout as in Run.
    OAuth::Http http(qBound(5, int(r.ServerTimeout), 300));
    QString told, why;
    // told reports what happened with the provider; it is printed whether signing out succeeds or
    // fails.
    if (!ProfileSignIn::SignOut(r, http, told, why))
        return Fail(QStringLiteral("profile %1: %2; %3").arg(r.ProfileName, told, why));
    Print(stdout, QStringLiteral("Profile %1 is signed out: %2; the sign-in was forgotten "
                                 "here.\n")
                      .arg(r.ProfileName, told));
    return 0;
}

} // namespace SignIn
