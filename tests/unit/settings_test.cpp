/*
 * Checks how configuration is read. A key source prefers the process environment over dotenv
 * entries, and values are converted to integers, booleans and lists. Also covered are the defaults
 * and clean-up done by ReadSettings, SSO client parsing, the production checks, path joining, and
 * the dotenv parser with its error messages. The Keys helper passes an in-memory environment, so
 * no real variables or files are read.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>

#include <map>

#include "foundation/dotenv.h"

namespace farm {
namespace {

// The environment lookup is a lambda that captures the map by value, so it stays valid after this
// returns. A missing key yields nullopt.
KeySource Keys(std::map<std::string, std::string> env,
               std::map<std::string, std::string> dotenv = {}) {
  return KeySource(
      [env](const std::string& key) -> std::optional<std::string> {
        auto it = env.find(key);
        if (it == env.end())
          return std::nullopt;
        return it->second;
      },
      std::move(dotenv));
}

TEST(KeyLookup, EnvironmentWinsUnlessEmptyAndDotenvMatchesWithoutCase) {
  EXPECT_EQ(Keys({{"DB_NAME", "env"}}, {{"DB_NAME", "file"}}).Get("DB_NAME"), "env");
  // An empty environment value does not hide the dotenv value. Dotenv keys match whatever their
  // case, and a key found nowhere reads as an empty string.
  EXPECT_EQ(Keys({{"DB_NAME", ""}}, {{"DB_NAME", "file"}}).Get("DB_NAME"), "file");
  EXPECT_EQ(Keys({}, {{"db_name", "lower"}}).Get("DB_NAME"), "lower");
  EXPECT_EQ(Keys({}, {}).Get("DB_NAME"), "");
}

TEST(Conversions, IntegersFollowTheWholeNumberRules) {
  // "0x1F" reads as hex 31 and "010" as octal 8, so "08" is not a valid number and gives 0. "12.0"
  // and "12." are whole and give 12. "12.5", a leading space, and a value beyond 64 bits all give
  // 0.
  const std::pair<const char*, int64_t> cases[] = {
      {"42", 42},  {"-5", -5},  {"+7", 7},  {"0x1F", 31}, {"010", 8}, {"12.0", 12},
      {"12.", 12}, {"12.5", 0}, {"abc", 0}, {"", 0},      {" 5", 0},  {"99999999999999999999", 0},
      {"08", 0}};
  for (const auto& [raw, want] : cases)
    EXPECT_EQ(ToInteger(raw), want) << raw;
}

TEST(Conversions, BooleansAcceptOnlyTheKnownWords) {
  // Only these spellings are true. Anything else is false, including "yes", "on", the mixed "tRuE"
  // and the empty string.
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_TRUE(ToBoolean(yes)) << yes;
  for (const char* no : {"0", "f", "false", "yes", "on", "tRuE", ""})
    EXPECT_FALSE(ToBoolean(no)) << no;
}

TEST(ListRule, CommaListsDropEmptyPiecesJsonArraysKeepThem) {
  // A value is read as a JSON array only when it parses as an array of strings; its elements are
  // trimmed but empty ones are kept. Anything else, such as "[not json, x" or the numeric "[1,
  // 2]", is split on commas, with each piece trimmed and empty pieces dropped.
  EXPECT_EQ(ParseList(" a , , b "), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ParseList(R"([" a ", ""])"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(ParseList("[not json, x"), (std::vector<std::string>{"[not json", "x"}));
  EXPECT_EQ(ParseList("   "), std::vector<std::string>{});
  EXPECT_EQ(ParseList("[1, 2]"), (std::vector<std::string>{"[1", "2]"}));
}

TEST(ListRule, DefaultAppliesOnlyToAnEmptyResult) {
  // The default is used only when the value yields no items, and it is split without dropping
  // empty pieces, so "GET, POST,," gives four items.
  EXPECT_EQ(ParseListWithDefault("", "GET, POST,,"),
            (std::vector<std::string>{"GET", "POST", "", ""}));
  EXPECT_EQ(ParseListWithDefault("PUT", "GET"), std::vector<std::string>{"PUT"});
}

TEST(ReadSettings, DefaultsAndNormalisation) {
  // Blank or unparsable inputs fall back to defaults. A blank DB_SSLMODE gives "disable", the
  // negative PKCE TTL gives 300 s, and "many" gives 19. The S3 prefix loses its slashes and is
  // joined with "docs". The URL and the certificate path are trimmed, and the URL also loses its
  // trailing slash.
  const Settings s = ReadSettings(Keys({{"DB_SSLMODE", "   "},
                                        {"S3_ENV_PREFIX", "/prod/"},
                                        {"SSO_PKCE_TTL_SECONDS", "-5"},
                                        {"TRANSFER_TO_LAYING_GROWING_MAX_WEEK", "many"},
                                        {"S3_PUBLIC_BASE_URL", " https://cdn.example/ "},
                                        {"DB_SSLROOTCERT", " /ca.pem "}}));
  EXPECT_EQ(s.AppEnv, "development");
  EXPECT_FALSE(s.IsProd);
  EXPECT_EQ(s.DBSSLMode, "disable");
  EXPECT_EQ(s.DBPort, 0);
  EXPECT_EQ(s.S3DocumentKeyPrefix, "prod/docs");
  EXPECT_EQ(s.S3PublicBaseURL, "https://cdn.example");
  EXPECT_EQ(s.DBSSLRootCert, "/ca.pem");
  EXPECT_EQ(s.SSOPKCETTL, std::chrono::seconds(300));
  EXPECT_EQ(s.TransferToLayingGrowingMaxWeek, 19);
  EXPECT_EQ(s.SSOUserSyncDrift, std::chrono::seconds(120));
  EXPECT_EQ(s.SSOUserSyncNonceTTL, std::chrono::seconds(600));
  EXPECT_EQ(s.SSOUserSyncMaxBodyBytes, 32768);
  EXPECT_EQ(s.SSOAccessTokenMaxBytes, 4096);
  EXPECT_EQ(s.SSOAccessCookieName, "sso_access");
  EXPECT_EQ(s.SSOCookieSameSite, "Lax");
  EXPECT_EQ(s.SSOTokenBlacklistPrefix, "sso:blacklist");
  EXPECT_EQ(s.CORSAllowMethods.size(), 6u);
  EXPECT_EQ(s.CORSAllowHeaders.front(), "Content-Type");
  EXPECT_EQ(ReadSettings(Keys({})).S3DocumentKeyPrefix, "local/docs");
}

TEST(ReadSettings, SslModeIsKeptUntrimmedWhenNotBlank) {
  // Unlike the blank case, a non-blank mode is kept exactly as given, leading space included.
  EXPECT_EQ(ReadSettings(Keys({{"DB_SSLMODE", " require"}})).DBSSLMode, " require");
}

TEST(ReadSettings, ProductionIsExactlyProdAfterTrimming) {
  // APP_ENV is trimmed and then compared case-sensitively with "prod", so "Prod" and "production"
  // are not production.
  EXPECT_TRUE(ReadSettings(Keys({{"APP_ENV", "  prod "}})).IsProd);
  EXPECT_FALSE(ReadSettings(Keys({{"APP_ENV", "Prod"}})).IsProd);
  EXPECT_FALSE(ReadSettings(Keys({{"APP_ENV", "production"}})).IsProd);
}

TEST(SSOClients, AliasesAndSecretsAreNormalised) {
  std::string error;
  // The client alias is trimmed and lower-cased to form the map key. The secret and each return
  // origin are trimmed.
  auto table = ParseSSOClients(
      R"({" Portal ": {"public_id": "p", "sync_secret": "  s3cret  ",
          "allowed_return_origins": [" https://a ", "https://b"]}})",
      &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(table.count("portal"), 1u);
  EXPECT_EQ(table["portal"].SyncSecret, "s3cret");
  EXPECT_EQ(table["portal"].AllowedReturnOrigins,
            (std::vector<std::string>{"https://a", "https://b"}));
  // Malformed JSON gives an empty table and fills the error string.
  EXPECT_TRUE(ParseSSOClients("{oops", &error).empty());
  EXPECT_FALSE(error.empty());
}

// These settings pass every production check. Each test below breaks one field to see which
// message comes back.
Settings ValidProd() {
  Settings s = ReadSettings(Keys({{"APP_ENV", "prod"},
                                  {"SSO_AUTHORIZE_URL", "https://sso/authorize"},
                                  {"SSO_TOKEN_URL", "https://sso/token"},
                                  {"SSO_GETME_URL", "https://sso/me"},
                                  {"SSO_COOKIE_SECURE", "true"},
                                  {"SSO_COOKIE_DOMAIN", "farm.example"},
                                  {"SSO_ALLOWED_AUDIENCES", "erp"}}));
  return s;
}

TEST(ProdChecks, RunInOrderAndStopAtTheFirstFailure) {
  EXPECT_EQ(CheckProdConfig(ValidProd()), std::nullopt);
  Settings s = ValidProd();
  // Both the upper-case scheme and the insecure cookie are wrong, but only the authorize URL
  // message comes back. So that check runs first, the scheme is matched case-sensitively, and
  // checking stops at the first problem.
  s.SSOAuthorizeURL = "HTTPS://sso";
  s.SSOCookieSecure = false;
  EXPECT_EQ(CheckProdConfig(s), "SSO_AUTHORIZE_URL must be https in production");
  s = ValidProd();
  s.SSOCookieDomain.clear();
  EXPECT_EQ(CheckProdConfig(s), "SSO_COOKIE_DOMAIN must be configured in production");
  s = ValidProd();
  s.SSOAllowedAudiences.clear();
  EXPECT_EQ(CheckProdConfig(s),
            "SSO_ALLOWED_AUDIENCES must contain at least one audience in production");
}

TEST(ProdChecks, ClientSecretsMustBeSetAndLongEnough) {
  Settings s = ValidProd();
  // Indexing with operator[] inserts an "erp" client if absent. A 15-byte secret is one short of
  // the 16-character minimum, an empty one is reported as unconfigured, and 16 bytes passes.
  s.SSOClients["erp"].SyncSecret = "123456789012345";  // 15 bytes
  EXPECT_EQ(CheckProdConfig(s), "SSO_CLIENTS[erp].sync_secret must be at least 16 characters");
  s.SSOClients["erp"].SyncSecret = "";
  EXPECT_EQ(CheckProdConfig(s), "SSO_CLIENTS[erp].sync_secret must be configured in production");
  s.SSOClients["erp"].SyncSecret = "1234567890123456";
  EXPECT_EQ(CheckProdConfig(s), std::nullopt);
}

TEST(JoinPath, StripsSlashesAndDropsEmptyParts) {
  // Leading and trailing slashes are stripped from each part, and empty parts are dropped before
  // joining with single slashes.
  EXPECT_EQ(JoinPath({"/a/", "", "//b", "/"}), "a/b");
  EXPECT_EQ(JoinPath({}), "");
}

TEST(Dotenv, ReadsTheCommonForms) {
  // The input covers comment and blank lines, an export prefix, spaces around "=", and a
  // double-quoted value with a backslash escape and a trailing comment. It also has a
  // single-quoted value where "#" is literal, an unquoted value with an inline comment, and an
  // empty value.
  auto entries = ParseDotenv(
      "# comment\n\nDB_HOST=localhost\nexport DB_USER = farm \nDB_PASSWORD=\"p a\\\"ss\"  # note\n"
      "DB_NAME='x # y'\nAPP_ENV=dev # trailing\nEMPTY=\n");
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ((*entries)["DB_HOST"], "localhost");
  EXPECT_EQ((*entries)["DB_USER"], "farm");
  EXPECT_EQ((*entries)["DB_PASSWORD"], "p a\"ss");
  EXPECT_EQ((*entries)["DB_NAME"], "x # y");
  EXPECT_EQ((*entries)["APP_ENV"], "dev");
  EXPECT_EQ((*entries)["EMPTY"], "");
}

TEST(Dotenv, MalformedFilesAreRefusedWholeSayingWhereAndWhy) {
  // Any malformed line rejects the whole file. The error gives the 1-based line number, the key
  // when one was read, and the reason.
  const std::pair<const char*, const char*> cases[] = {
      {"DB_HOST=x\njust words\n", "line 2: no \"=\" between a key and its value"},
      {"# c\nKEY=\"unterminated\n", "line 2: the value of KEY: the double quote is not closed"},
      {"KEY='open\n", "line 1: the value of KEY: the single quote is not closed"},
      {"KEY='a' b\n", "line 1: the value of KEY: text after the closing quote"},
      {"=value\n", "line 1: \"\" is not a valid key"},
      {"\xEF\xBB\xBF"
       "DB_HOST=x\n",
       "line 1: the file starts with a byte-order mark (save it as UTF-8 without one)"},
  };
  for (const auto& [content, why] : cases) {
    const auto parsed = ParseDotenv(content);
    ASSERT_FALSE(parsed.has_value()) << content;
    EXPECT_EQ(parsed.error(), why);
  }
  // The reason never carries a value: it may be a password.
  const auto secret = ParseDotenv("DB_PASSWORD=\"s3cret\n");
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().find("s3cret"), std::string::npos);
}

TEST(Settings, UnparsableIntegersReadAsZero) {
  // ParseInteger gives nullopt for anything it cannot read, and ToInteger maps that to 0, so a
  // trailing space fails just as a leading one does.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"5432", 5432},         {"5432.0", 5432},        {"0x10", 16},
      {"abc", std::nullopt},  {" 5432", std::nullopt}, {"5432 ", std::nullopt},
      {"12.5", std::nullopt},
  };
  for (const auto& [raw, want] : cases) {
    EXPECT_EQ(ParseInteger(raw), want) << raw;
    EXPECT_EQ(ToInteger(raw), want.value_or(0)) << raw;
  }
}

}  // namespace
}  // namespace farm
