// Authorization server of the OAuth 2.0 test stack (scripts/oauthstack.sh): an OpenID
// provider over TLS on 127.0.0.1 with the device authorization grant, the authorization
// code grant with PKCE to a loopback redirect, rotating refresh tokens, revocation and
// introspection (which Dovecot asks about every token it is shown).
//
//   node server.js CONFIG.json
//
// CONFIG: {"issuer", "port", "cert", "key", "users": {"NAME": "PASSWORD"},
//          "introspection_secret", "ready_file"}
// Users sign in through this server's own pages (a login form with a password, then a
// consent form), so a test confirms a device code or follows the browser flow the way a
// user would: by posting the forms with a cookie jar.
// Tokens live in memory, as long as the process.

import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import Provider from 'oidc-provider';

const conf = JSON.parse(readFileSync(process.argv[2], 'utf8'));

// Public clients of the mail program under test; the short one's access tokens expire
// within seconds, for tests of the refresh.
const PUBLIC_CLIENT = 'parcelon-test';
const SHORT_CLIENT = 'parcelon-test-short';
const SHORT_ACCESS_TTL = 5;
const ACCESS_TTL = 600;

const publicClient = (id) => ({
  client_id: id,
  client_name: 'Parcelon tests',
  application_type: 'native',
  token_endpoint_auth_method: 'none',
  grant_types: ['authorization_code', 'refresh_token', 'urn:ietf:params:oauth:grant-type:device_code'],
  response_types: ['code'],
  // Native clients: any port on the loopback address (RFC 8252, 7.3).
  redirect_uris: ['http://127.0.0.1/', 'http://127.0.0.1/callback'],
});

const signingKey = generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey.export({ format: 'jwk' });

const provider = new Provider(conf.issuer, {
  clients: [
    publicClient(PUBLIC_CLIENT),
    publicClient(SHORT_CLIENT),
    {
      // Dovecot's oauth2 passdb: introspects every token a mail client shows it.
      client_id: 'dovecot',
      client_secret: conf.introspection_secret,
      token_endpoint_auth_method: 'client_secret_basic',
      grant_types: [],
      response_types: [],
      redirect_uris: [],
    },
  ],
  async findAccount(ctx, id) {
    if (!Object.hasOwn(conf.users, id)) return undefined;
    return { accountId: id, async claims() { return { sub: id, email: id }; } };
  },
  claims: { openid: ['sub'], email: ['email'] },
  scopes: ['openid', 'offline_access', 'email'],
  features: {
    devInteractions: { enabled: false },
    deviceFlow: { enabled: true },
    introspection: { enabled: true },
    revocation: { enabled: true },
  },
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  pkce: { required: () => true },
  // Every use of a refresh token hands out a new one and consumes the old.
  rotateRefreshToken: true,
  issueRefreshToken: async (ctx, client, code) => client.grantTypeAllowed('refresh_token'),
  ttl: {
    AccessToken: (ctx, token, client) => (client.clientId === SHORT_CLIENT ? SHORT_ACCESS_TTL : ACCESS_TTL),
    AuthorizationCode: 120,
    DeviceCode: 600,
    Grant: 86400,
    IdToken: 3600,
    Interaction: 600,
    RefreshToken: 86400,
    Session: 86400,
  },
  jwks: { keys: [{ ...signingKey, use: 'sig', alg: 'RS256', kid: 'test' }] },
  cookies: { keys: [randomBytes(32).toString('hex')] },
});

// --- The sign-in pages -------------------------------------------------------------

const escape = (s) => String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function page(res, status, title, body) {
  res.writeHead(status, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(`<!DOCTYPE html><html><head><meta charset="utf-8"><title>${escape(title)}</title></head>`
    + `<body><h1>${escape(title)}</h1>${body}</body></html>`);
}

function loginForm(uid, message) {
  return `${message ? `<p class="error">${escape(message)}</p>` : ''}
<form method="post" action="/interaction/${escape(uid)}/login">
<label>User <input type="text" name="login" autofocus></label>
<label>Password <input type="password" name="password"></label>
<button type="submit">Sign in</button>
</form>`;
}

function consentForm(uid, clientId, scope) {
  return `<p>${escape(clientId)} asks for: ${escape(scope)}</p>
<form method="post" action="/interaction/${escape(uid)}/confirm">
<button type="submit">Allow</button>
</form>
<form method="post" action="/interaction/${escape(uid)}/abort">
<button type="submit">Deny</button>
</form>`;
}

async function readForm(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > 16384) throw new Error('form too large');
    chunks.push(chunk);
  }
  return new URLSearchParams(Buffer.concat(chunks).toString('utf8'));
}

async function interaction(req, res, uid, action) {
  const details = await provider.interactionDetails(req, res);
  if (details.uid !== uid) return page(res, 400, 'Sign-in', '<p>This sign-in has expired.</p>');
  const { prompt, params } = details;

  if (req.method === 'GET') {
    if (prompt.name === 'login') return page(res, 200, 'Sign in', loginForm(uid));
    return page(res, 200, 'Allow access', consentForm(uid, params.client_id, params.scope || ''));
  }
  if (req.method !== 'POST') return page(res, 405, 'Sign-in', '');

  if (action === 'login') {
    const form = await readForm(req);
    const login = form.get('login') || '';
    if (!Object.hasOwn(conf.users, login) || conf.users[login] !== form.get('password')) {
      return page(res, 200, 'Sign in', loginForm(uid, 'Wrong user name or password.'));
    }
    return provider.interactionFinished(req, res, { login: { accountId: login } }, { mergeWithLastSubmission: false });
  }
  if (action === 'confirm') {
    const { accountId } = details.session;
    const grant = details.grantId
      ? await provider.Grant.find(details.grantId)
      : new provider.Grant({ accountId, clientId: params.client_id });
    const missing = prompt.details;
    if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
    if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
    for (const [indicator, scopes] of Object.entries(missing.missingResourceScopes || {})) {
      grant.addResourceScope(indicator, scopes.join(' '));
    }
    const grantId = await grant.save();
    return provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
  }
  if (action === 'abort') {
    return provider.interactionFinished(req, res, {
      error: 'access_denied', error_description: 'The user denied access.',
    }, { mergeWithLastSubmission: false });
  }
  return page(res, 404, 'Sign-in', '');
}

const callback = provider.callback();
const INTERACTION = /^\/interaction\/([A-Za-z0-9_-]+)(?:\/(login|confirm|abort))?$/;

const server = createServer({ cert: readFileSync(conf.cert), key: readFileSync(conf.key) }, (req, res) => {
  const path = new URL(req.url, conf.issuer).pathname;
  const m = INTERACTION.exec(path);
  if (!m) return callback(req, res);
  interaction(req, res, m[1], m[2]).catch((err) => {
    console.error(`interaction ${path}: ${err}`);
    if (!res.headersSent) page(res, 400, 'Sign-in', `<p>${escape(err.message)}</p>`);
  });
});

provider.on('server_error', (ctx, err) => console.error(`server error: ${err.stack}`));
provider.on('grant.error', (ctx, err) => console.error(`grant error: ${err.message} ${err.error_description || ''}`));

server.listen(conf.port, '127.0.0.1', () => {
  console.log(`listening on ${conf.issuer}`);
  if (conf.ready_file) writeFileSync(conf.ready_file, `${process.pid}\n`);
});
