// Process-wide settings, read once at start-up from the environment and an optional `.env`
// file in the working directory. Only DBSSLMode may change afterwards (a program's
// --db-sslmode, before it connects).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace farm {

struct SSOClientConfig {
  std::string PublicID;
  std::string RedirectURI;
  std::string Scope;
  std::string DefaultReturnURI;
  std::vector<std::string> AllowedReturnOrigins;
  std::string SyncSecret;
};

using Duration = std::chrono::nanoseconds;

struct Settings {
  std::string AppEnv;
  bool IsProd = false;
  std::string AppHost;
  int64_t AppPort = 0;
  std::string Version;
  std::string LogLevel;

  std::string DBHost;
  std::string DBUser;
  std::string DBPassword;
  std::string DBName;
  int64_t DBPort = 0;
  std::string DBSSLMode;
  std::string DBSSLRootCert;
  std::string DBSSLCert;
  std::string DBSSLKey;

  std::string JWTSecret;
  int64_t JWTAccessExp = 0;
  int64_t JWTRefreshExp = 0;
  int64_t JWTResetPasswordExp = 0;
  int64_t JWTVerifyEmailExp = 0;

  std::vector<std::string> CORSAllowOrigins;
  std::vector<std::string> CORSAllowMethods;
  std::vector<std::string> CORSAllowHeaders;
  std::vector<std::string> CORSExposeHeaders;
  bool CORSAllowCredentials = false;
  int64_t CORSMaxAge = 0;

  int64_t TransferToLayingGrowingMaxWeek = 0;
  std::string RedisURL;

  std::string S3Endpoint;
  std::string S3Region;
  std::string S3Bucket;
  std::string S3AccessKey;
  std::string S3SecretKey;
  bool S3ForcePathStyle = false;
  std::string S3PublicBaseURL;
  std::string S3EnvPrefix;
  std::string S3DocumentKeyPrefix;

  std::string SSOIssuer;
  std::string SSOJWKSURL;
  std::vector<std::string> SSOAllowedAudiences;
  std::string SSOAuthorizeURL;
  std::string SSOTokenURL;
  std::string SSOGetMeURL;
  std::string SSOPortalURL;
  std::string SSOAccessCookieName;
  std::string SSORefreshCookieName;
  std::string SSOCookieDomain;
  bool SSOCookieSecure = false;
  std::string SSOCookieSameSite;
  int64_t SSOAccessTokenMaxBytes = 0;
  std::vector<std::string> SSOAccessCookieFallback;
  std::string SSOTokenBlacklistPrefix;
  Duration SSOPKCETTL{0};
  std::map<std::string, SSOClientConfig> SSOClients;
  Duration SSOUserSyncDrift{0};
  Duration SSOUserSyncNonceTTL{0};
  int64_t SSOUserSyncMaxBodyBytes = 0;
};

// Where key values come from: the environment first (a variable set to the empty text counts
// as unset), then the `.env` entries, matched without regard to case.
class KeySource {
 public:
  using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

  KeySource(EnvLookup env, std::map<std::string, std::string> dotenv);

  // The raw value of a key; empty when the key has no value.
  std::string Get(const std::string& key) const;

 private:
  EnvLookup env_;
  std::map<std::string, std::string> dotenv_;  // keys lower-cased
};

// Conversions of raw key values.
std::optional<int64_t> ParseInteger(const std::string& raw);  // no value when unparsable
int64_t ToInteger(const std::string& raw);                    // unparsable gives 0
bool ToBoolean(const std::string& raw);                       // unknown words give false

// The list rule: a JSON array of strings (elements trimmed, empty ones kept) or a comma list
// (pieces trimmed, empty ones dropped).
std::vector<std::string> ParseList(const std::string& raw);
std::vector<std::string> ParseListWithDefault(const std::string& raw, const std::string& def);

// The client table from its JSON text; on a parse error `parse_error` receives the parser's
// message and the table is empty.
std::map<std::string, SSOClientConfig> ParseSSOClients(const std::string& raw,
                                                       std::string* parse_error);

// Strips leading and trailing "/" from every part, drops empty parts, joins with "/".
std::string JoinPath(const std::vector<std::string>& parts);

// Reads every key into a Settings value (errors of the client table are logged).
Settings ReadSettings(const KeySource& keys);

// The production checks, in their fixed order; the message of the first failing one.
std::optional<std::string> CheckProdConfig(const Settings& settings);

// The process-wide settings.
Settings& CurrentSettings();

// The ERP's role table (role name to rights); the tools do not use it.
const std::map<std::string, std::vector<std::string>>& RoleRights();
std::vector<std::string> Roles();

}  // namespace farm
