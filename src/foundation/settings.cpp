/*
 * Reads the program's configuration into a Settings value from a KeySource, which checks the
 * process environment first and then a dotenv map. The parsing helpers turn text into numbers,
 * booleans, lists and the SSO client table, and fall back to defaults instead of failing.
 * ReadSettings fills every field and applies the defaults, and CheckProdConfig returns the first
 * production rule the result breaks. CurrentSettings holds one shared instance, and RoleRights is
 * a fixed role table.
 */
#include "foundation/settings.h"

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/text.h"

namespace farm {
namespace {

// Removes all leading and trailing slashes but keeps inner ones: "/a/b/" gives "a/b" and "///"
// gives "".
std::string StripSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == '/')
    s.remove_suffix(1);
  return std::string(s);
}

std::string DefaultString(const std::string& value, const std::string& def) {
  return IsBlank(value) ? def : value;
}

// Zero and negative values take the default; for example, 0 for
// TRANSFER_TO_LAYING_GROWING_MAX_WEEK becomes 19.
int64_t AtLeastOne(int64_t value, int64_t def) {
  return value < 1 ? def : value;
}

Duration Seconds(int64_t secs) {
  return std::chrono::seconds(secs);
}

// Parses without exceptions. ok stays false and the result is empty when the text is not JSON, not
// an array, or holds any non-string element. Elements are trimmed, but empty ones are kept.
std::vector<std::string> JsonStringArray(const std::string& trimmed, bool* ok) {
  *ok = false;
  std::vector<std::string> out;
  auto parsed = nlohmann::json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array())
    return out;
  for (const auto& element : parsed) {
    if (!element.is_string())
      return {};
    out.push_back(Trim(element.get<std::string>()));
  }
  *ok = true;
  return out;
}

}  // namespace

// Dotenv keys are stored lower-cased, so dotenv lookups ignore case. When two keys differ only in
// case, the map's sorted order decides, so "db_port" overwrites "DB_PORT".
KeySource::KeySource(EnvLookup env, std::map<std::string, std::string> dotenv)
    : env_(std::move(env)) {
  for (auto& [key, value] : dotenv)
    dotenv_[ToLower(key)] = std::move(value);
}

std::string KeySource::Get(const std::string& key) const {
  if (env_) {
    // The environment lookup uses the key exactly as given, and a set but empty variable does not
    // hide the dotenv value.
    if (auto v = env_(key); v && !v->empty())
      return *v;
  }
  if (auto it = dotenv_.find(ToLower(key)); it != dotenv_.end())
    return it->second;
  return {};
}

std::optional<int64_t> ParseInteger(const std::string& raw) {
  std::string_view s = raw;
  // A fraction made only of zeros ("12.0", "12.") still reads as a whole number.
  if (const size_t dot = s.find('.'); dot != std::string_view::npos) {
    const std::string_view frac = s.substr(dot + 1);
    // Any non-zero digit after the dot, as in "12.5", fails the parse; otherwise everything from
    // the dot on is dropped.
    if (frac.find_first_not_of('0') != std::string_view::npos)
      return std::nullopt;
    s = s.substr(0, dot);
  }
  return ParseIntAutoBase(s);
}

int64_t ToInteger(const std::string& raw) {
  // Any failed parse reads as 0.
  return ParseInteger(raw).value_or(0);
}

bool ToBoolean(const std::string& raw) {
  // Only these exact spellings are true; "yes", "on" or " true" with a leading space are false.
  return raw == "1" || raw == "t" || raw == "T" || raw == "TRUE" || raw == "true" || raw == "True";
}

std::vector<std::string> ParseList(const std::string& raw) {
  const std::string trimmed = Trim(raw);
  if (trimmed.empty())
    return {};
  // Text starting with '[' is first tried as a JSON array of strings. If that fails, it falls
  // through to comma splitting, so "[a, b]" gives "[a" and "b]".
  if (trimmed.front() == '[') {
    bool ok = false;
    auto elements = JsonStringArray(trimmed, &ok);
    if (ok)
      return elements;
  }
  std::vector<std::string> out;
  for (const auto& piece : Split(trimmed, ",")) {
    std::string p = Trim(piece);
    // In the comma form empty pieces are dropped, so "a,,b" gives two items.
    if (!p.empty())
      out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> ParseListWithDefault(const std::string& raw, const std::string& def) {
  auto list = ParseList(raw);
  // The default is used only when the parsed list is empty; its pieces are trimmed but not
  // filtered.
  if (!list.empty())
    return list;
  std::vector<std::string> out;
  for (const auto& piece : Split(def, ","))
    out.push_back(Trim(piece));
  return out;
}

// Empty input gives an empty table and no error. Any error returns an empty table and stores the
// message in parse_error if one was given, so a partly built table is dropped whole.
std::map<std::string, SSOClientConfig> ParseSSOClients(const std::string& raw,
                                                       std::string* parse_error) {
  std::map<std::string, SSOClientConfig> table;
  const std::string trimmed = Trim(raw);
  if (trimmed.empty())
    return table;
  auto fail = [&](std::string message) {
    if (parse_error)
      *parse_error = std::move(message);
    return std::map<std::string, SSOClientConfig>{};
  };
  // Wrong value types, such as a number for public_id or a non-string origin, throw json
  // exceptions that the catch below turns into the same failure.
  try {
    const nlohmann::json doc = nlohmann::json::parse(trimmed);
    if (!doc.is_object())
      return fail("client table must be a JSON object");
    for (const auto& [alias, client] : doc.items()) {
      if (!client.is_object())
        return fail("client " + alias + " must be a JSON object");
      auto text = [&](const char* key) {
        // A missing key and an explicit null both read as empty text.
        return client.contains(key) && !client[key].is_null() ? client[key].get<std::string>()
                                                              : std::string();
      };
      SSOClientConfig cfg;
      cfg.PublicID = text("public_id");
      cfg.RedirectURI = text("redirect_uri");
      cfg.Scope = text("scope");
      cfg.DefaultReturnURI = text("default_return_uri");
      if (client.contains("allowed_return_origins") &&
          !client["allowed_return_origins"].is_null()) {
        for (const auto& origin : client["allowed_return_origins"]) {
          cfg.AllowedReturnOrigins.push_back(Trim(origin.get<std::string>()));
        }
      }
      cfg.SyncSecret = Trim(text("sync_secret"));
      // Aliases are trimmed and lower-cased. The parsed object visits keys in sorted order, so of
      // "A" and "a" the later "a" overwrites.
      table[ToLower(Trim(alias))] = std::move(cfg);
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  return table;
}

// Each part loses its outer slashes and empty parts are skipped: {"/local/", "", "docs"} gives
// "local/docs".
std::string JoinPath(const std::vector<std::string>& parts) {
  std::vector<std::string> kept;
  for (const auto& part : parts) {
    std::string p = StripSlashes(part);
    if (!p.empty())
      kept.push_back(std::move(p));
  }
  return Join(kept, "/");
}

Settings ReadSettings(const KeySource& keys) {
  Settings s;
  auto text = [&](const char* key) { return keys.Get(key); };
  auto trimmed = [&](const char* key) { return Trim(keys.Get(key)); };
  // An unparsable integer still reads as 0 (and then takes its default), but the log says
  // which key held what, so "DB_PORT=abc" does not surface later as "invalid port number: 0".
  auto integer = [&](const char* key) {
    const std::string raw = keys.Get(key);
    const auto value = ParseInteger(raw);
    // An empty value never warns, since it means the key is unset.
    if (!value && !raw.empty())
      log::Warnf("{} is set to {}, which is not a whole number; using 0", key, Quote(raw));
    return value.value_or(0);
  };
  auto boolean = [&](const char* key) { return ToBoolean(keys.Get(key)); };

  s.AppEnv = trimmed("APP_ENV");
  if (s.AppEnv.empty())
    s.AppEnv = "development";
  // Only the exact trimmed value "prod" counts as production; "Prod" or "production" do not.
  s.IsProd = s.AppEnv == "prod";
  s.AppHost = text("APP_HOST");
  s.AppPort = integer("APP_PORT");
  s.Version = text("VERSION");
  s.LogLevel = text("LOG_LEVEL");

  s.DBHost = text("DB_HOST");
  s.DBUser = text("DB_USER");
  s.DBPassword = text("DB_PASSWORD");
  s.DBName = text("DB_NAME");
  s.DBPort = integer("DB_PORT");
  s.DBSSLMode = text("DB_SSLMODE");
  if (IsBlank(s.DBSSLMode))
    s.DBSSLMode = "disable";
  s.DBSSLRootCert = trimmed("DB_SSLROOTCERT");
  s.DBSSLCert = trimmed("DB_SSLCERT");
  s.DBSSLKey = trimmed("DB_SSLKEY");

  s.JWTSecret = text("JWT_SECRET");
  s.JWTAccessExp = integer("JWT_ACCESS_EXP_MINUTES");
  s.JWTRefreshExp = integer("JWT_REFRESH_EXP_DAYS");
  s.JWTResetPasswordExp = integer("JWT_RESET_PASSWORD_EXP_MINUTES");
  s.JWTVerifyEmailExp = integer("JWT_VERIFY_EMAIL_EXP_MINUTES");

  s.CORSAllowOrigins = ParseList(text("CORS_ALLOW_ORIGINS"));
  s.CORSAllowMethods =
      ParseListWithDefault(text("CORS_ALLOW_METHODS"), "GET,POST,PUT,PATCH,DELETE,OPTIONS");
  s.CORSAllowHeaders = ParseListWithDefault(
      text("CORS_ALLOW_HEADERS"), "Content-Type,Authorization,X-API-Key,X-Requested-With");
  s.CORSExposeHeaders = ParseList(text("CORS_EXPOSE_HEADERS"));
  s.CORSAllowCredentials = boolean("CORS_ALLOW_CREDENTIALS");
  s.CORSMaxAge = integer("CORS_MAX_AGE");

  s.TransferToLayingGrowingMaxWeek = AtLeastOne(integer("TRANSFER_TO_LAYING_GROWING_MAX_WEEK"), 19);
  s.RedisURL = text("REDIS_URL");

  s.S3Endpoint = trimmed("S3_ENDPOINT");
  s.S3Region = trimmed("S3_REGION");
  s.S3Bucket = trimmed("S3_BUCKET");
  s.S3AccessKey = trimmed("S3_ACCESS_KEY");
  s.S3SecretKey = trimmed("S3_SECRET_KEY");
  s.S3ForcePathStyle = boolean("S3_FORCE_PATH_STYLE");
  s.S3PublicBaseURL = trimmed("S3_PUBLIC_BASE_URL");
  // Only one trailing slash is dropped, so a value ending in "//" keeps one.
  if (!s.S3PublicBaseURL.empty() && s.S3PublicBaseURL.back() == '/')
    s.S3PublicBaseURL.pop_back();
  s.S3EnvPrefix = StripSlashes(trimmed("S3_ENV_PREFIX"));
  if (IsBlank(s.S3EnvPrefix))
    s.S3EnvPrefix = "local";
  std::string document_prefix = StripSlashes(trimmed("S3_DOCUMENT_PREFIX"));
  if (document_prefix.empty())
    document_prefix = "docs";
  // With S3_ENV_PREFIX "/staging/" and no document prefix this gives "staging/docs"; with both
  // unset it gives "local/docs".
  s.S3DocumentKeyPrefix = JoinPath({s.S3EnvPrefix, document_prefix});

  s.SSOIssuer = text("SSO_ISSUER");
  s.SSOJWKSURL = text("SSO_JWKS_URL");
  s.SSOAllowedAudiences = ParseList(text("SSO_ALLOWED_AUDIENCES"));
  s.SSOAuthorizeURL = text("SSO_AUTHORIZE_URL");
  s.SSOTokenURL = text("SSO_TOKEN_URL");
  s.SSOGetMeURL = text("SSO_GETME_URL");
  s.SSOPortalURL = trimmed("SSO_PORTAL_URL");
  s.SSOAccessCookieName = DefaultString(text("SSO_ACCESS_COOKIE_NAME"), "sso_access");
  s.SSORefreshCookieName = DefaultString(text("SSO_REFRESH_COOKIE_NAME"), "sso_refresh");
  s.SSOCookieDomain = text("SSO_COOKIE_DOMAIN");
  s.SSOCookieSecure = boolean("SSO_COOKIE_SECURE");
  s.SSOCookieSameSite = DefaultString(text("SSO_COOKIE_SAMESITE"), "Lax");
  s.SSOAccessTokenMaxBytes = AtLeastOne(integer("SSO_ACCESS_TOKEN_MAX_BYTES"), 4096);
  s.SSOAccessCookieFallback = ParseList(text("SSO_ACCESS_COOKIE_FALLBACK"));
  s.SSOTokenBlacklistPrefix = DefaultString(text("SSO_TOKEN_BLACKLIST_PREFIX"), "sso:blacklist");
  s.SSOPKCETTL = Seconds(AtLeastOne(integer("SSO_PKCE_TTL_SECONDS"), 300));

  std::string clients_error;
  s.SSOClients = ParseSSOClients(text("SSO_CLIENTS"), &clients_error);
  // A bad SSO_CLIENTS value is logged, and reading goes on with an empty client table.
  if (!clients_error.empty())
    log::Errorf("Failed to parse {}: {}", "SSO_CLIENTS", clients_error);

  s.SSOUserSyncDrift = Seconds(AtLeastOne(integer("SSO_USER_SYNC_SIGNATURE_DRIFT_SECONDS"), 120));
  s.SSOUserSyncNonceTTL = Seconds(AtLeastOne(integer("SSO_USER_SYNC_NONCE_TTL_SECONDS"), 600));
  s.SSOUserSyncMaxBodyBytes = AtLeastOne(integer("SSO_USER_SYNC_MAX_BODY_BYTES"), 32768);
  return s;
}

// Checks run in a fixed order, and the first failure is returned as its message; nullopt means
// every check passed. The https checks match the exact lowercase prefix.
std::optional<std::string> CheckProdConfig(const Settings& s) {
  if (!s.SSOAuthorizeURL.starts_with("https://")) {
    return "SSO_AUTHORIZE_URL must be https in production";
  }
  if (!s.SSOTokenURL.starts_with("https://"))
    return "SSO_TOKEN_URL must be https in production";
  if (!s.SSOGetMeURL.starts_with("https://"))
    return "SSO_GETME_URL must be https in production";
  if (!s.SSOCookieSecure)
    return "SSO_COOKIE_SECURE must be true in production";
  if (s.SSOCookieDomain.empty())
    return "SSO_COOKIE_DOMAIN must be configured in production";
  if (s.SSOAllowedAudiences.empty()) {
    return "SSO_ALLOWED_AUDIENCES must contain at least one audience in production";
  }
  // Clients are visited in alias order, so the alphabetically first failing alias is reported; the
  // length counts bytes.
  for (const auto& [alias, client] : s.SSOClients) {
    if (IsBlank(client.SyncSecret)) {
      return "SSO_CLIENTS[" + alias + "].sync_secret must be configured in production";
    }
    if (client.SyncSecret.size() < 16) {
      return "SSO_CLIENTS[" + alias + "].sync_secret must be at least 16 characters";
    }
  }
  // After ReadSettings these three values are at least 1 through AtLeastOne, so these checks fail
  // only for settings filled in another way.
  if (s.SSOUserSyncDrift <= Duration::zero()) {
    return "SSO_USER_SYNC_SIGNATURE_DRIFT_SECONDS must be greater than zero in production";
  }
  if (s.SSOUserSyncNonceTTL <= Duration::zero()) {
    return "SSO_USER_SYNC_NONCE_TTL_SECONDS must be greater than zero in production";
  }
  if (s.SSOUserSyncMaxBodyBytes <= 0) {
    return "SSO_USER_SYNC_MAX_BODY_BYTES must be greater than zero in production";
  }
  return std::nullopt;
}

// A single function-local instance, default-constructed on the first call and shared by every
// caller through the returned mutable reference.
Settings& CurrentSettings() {
  static Settings settings;
  return settings;
}

const std::map<std::string, std::vector<std::string>>& RoleRights() {
  static const std::map<std::string, std::vector<std::string>> rights = {
      {"user", {}},
      {"admin", {"getUsers", "manageUsers"}},
  };
  return rights;
}

// Roles come out in the map's key order: "admin", then "user".
std::vector<std::string> Roles() {
  std::vector<std::string> roles;
  for (const auto& [role, rights] : RoleRights())
    roles.push_back(role);
  return roles;
}

}  // namespace farm
