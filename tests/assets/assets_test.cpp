#include "shell/assets/assets.h"

#include "shell/assets/account_sources.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace tvl::assets {
namespace {

namespace fs = std::filesystem;
const fs::path kDist = fs::path(TAVELUNE_SOURCE_DIR) / "web" / "dist";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EmbeddedAssets, EveryFileOfThePanelIsServedUnchanged) {
  int count = 0;
  for (const auto& e : fs::recursive_directory_iterator(kDist)) {
    if (!e.is_regular_file()) continue;
    std::string path = "/" + fs::relative(e.path(), kDist).generic_string();
    SCOPED_TRACE(path);
    Asset a = lookup(path);
    EXPECT_EQ(a.body, read(e.path()));
    EXPECT_EQ(a.is_index, path == "/index.html");
    ++count;
  }
  EXPECT_GE(count, 3);
}

TEST(EmbeddedAssets, OtherPathsAnswerThePage) {
  std::string index = read(kDist / "index.html");
  for (const char* p : {"/", "", "/nope", "/assets/missing.js", "/../etc/passwd", "/index.htm"}) {
    Asset a = lookup(p);
    EXPECT_EQ(a.body, index) << p;
    EXPECT_EQ(a.content_type, "text/html; charset=utf-8") << p;
    EXPECT_TRUE(a.is_index);
  }
}

TEST(EmbeddedAssets, ContentTypeByExtension) {
  EXPECT_EQ(content_type_for("/assets/index-abc.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-abc.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/brand/motif.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/x.bin"), "application/octet-stream");
}

TEST(ContentSecurityPolicy, DirectivesInOrderWithTheScriptDigest) {
  std::string csp = content_security_policy(true);
  std::regex shape(
      "default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; style-src 'self' "
      "'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost "
      "http://127.0.0.1:19527 [^;]+; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  EXPECT_TRUE(std::regex_match(csp, shape)) << csp;

  // The digest is the one of the script module the page loads.
  std::smatch m;
  std::string index = read(kDist / "index.html");
  ASSERT_TRUE(std::regex_search(index, m, std::regex(R"(src="(/assets/index-[^"]+\.js)\")")));
  std::string script = read(kDist / m[1].str().substr(1));
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()), script.size());
  guint8 digest[32];
  gsize len = 32;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  EXPECT_NE(csp.find("'sha256-" + std::string(b64) + "'"), std::string::npos);
  g_free(b64);

  EXPECT_EQ(content_security_policy(false).find("sha256"), std::string::npos);
}

TEST(ContentSecurityPolicy, AccountServiceSources) {
  struct Case {
    const char* endpoint;
    const char* sources;
  };
  const Case cases[] = {
      {"http://127.0.0.1:54321", "http://127.0.0.1:54321"},
      {"http://127.0.0.1:54321/", "http://127.0.0.1:54321"},
      {"HTTP://LocalHost:8000", "http://localhost:8000"},
      {"https://abc.supabase.co",
       "https://supabase.co https://*.supabase.co wss://supabase.co wss://*.supabase.co"},
      {"https://accounts.eu.example.com",
       "https://eu.example.com https://*.eu.example.com wss://eu.example.com wss://*.eu.example.com"},
      // Two labels: never widened to every subdomain of a top-level domain.
      {"https://example.com",
       "https://example.com https://*.example.com wss://example.com wss://*.example.com"},
      {"https://id.example.com:8443",
       "https://id.example.com:8443 wss://id.example.com:8443 https://example.com "
       "https://*.example.com wss://example.com wss://*.example.com"},
      {"ftp://example.com", ""},
      {"https://", ""},
      {"https://a..b.com", ""},
      {"https://evil.com\"; script-src *", ""},
      {"http://127.0.0.1:99999", ""},
      {"http://127.0.0.1:", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(account_connect_sources(c.endpoint), c.sources) << c.endpoint;
  }
}

TEST(ContentSecurityPolicy, ThePageAndThePolicyAgreeOnTheAccountService) {
  const std::string sources = account_connect_sources(ACCOUNT_ENDPOINT);
  ASSERT_FALSE(sources.empty()) << ACCOUNT_ENDPOINT;
  EXPECT_NE(content_security_policy(true).find("http://127.0.0.1:19527 " + sources + ";"), std::string::npos);

  // The embedded script is built for the same endpoint the policy lets it reach.
  std::smatch m;
  std::string index = read(kDist / "index.html");
  ASSERT_TRUE(std::regex_search(index, m, std::regex(R"(src="(/assets/index-[^"]+\.js)\")")));
  std::string endpoint = ACCOUNT_ENDPOINT;
  if (endpoint.ends_with('/')) endpoint.pop_back();
  EXPECT_NE(read(kDist / m[1].str().substr(1)).find("\"" + endpoint + "\""), std::string::npos)
      << "web/dist was built for another ACCOUNT_ENDPOINT than " << ACCOUNT_ENDPOINT
      << ": rebuild with make build";
}

}  // namespace
}  // namespace tvl::assets
