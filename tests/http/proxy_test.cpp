// Proxies: the choice (setting, environment, no_proxy), http through an
// HTTP proxy in absolute form, https through CONNECT with the origin's
// certificate checked, SOCKS5 with names resolved by the proxy, and errors
// that name the proxy. Real proxies are tinyproxy and microsocks; scripted
// ones show the exact bytes and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/exceptions.h"
#include "http/httpclient.h"
#include "http/proxy.h"
#include "support/nginx_server.h"
#include "support/proxy_servers.h"
#include "support/scripted_server.h"
#include "support/tls_certificates.h"
#include "support/video_site.h"

using namespace larkvale::http;
using larkvale::testing::NginxServer;
using larkvale::testing::ScriptedServer;
using larkvale::testing::SocksProxy;
using larkvale::testing::TempDir;
using larkvale::testing::TinyProxy;
using larkvale::testing::TlsCertificates;
using larkvale::testing::WriteFileBytes;
using S = ScriptedServer;

namespace {

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// The proxy variables and the setting as given, for as long as it lives;
// afterwards none of the variables and the default setting.
struct ProxyScene {
  explicit ProxyScene(const std::map<std::string, std::string>& env = {}, TNetProxySetting setting = {}) {
    for (const char* name : kProxyVariables) ::unsetenv(name);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    SetProxySetting(setting);
  }
  ~ProxyScene() {
    for (const char* name : kProxyVariables) ::unsetenv(name);
    SetProxySetting({});
  }
};

TNetProxySetting Fixed(const std::string& address) { return {TNetProxySetting::Fixed, address}; }

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(Proxy, WhichProxyCarriesARequest) {
  using Env = std::map<std::string, std::string>;
  const struct {
    const char* name;
    Env env;
    TNetProxySetting setting;
    const char *scheme, *host;
    const char* proxy;  // Label(), "" = direct
    TNetProxy::TKind kind;
  } cases[] = {
      {"http_proxy", {{"http_proxy", "http://p.test:3128"}}, {}, "http", "v.test", "p.test:3128", TNetProxy::Http},
      {"no scheme, no port", {{"http_proxy", "p.test"}}, {}, "http", "v.test", "p.test:1080", TNetProxy::Http},
      // As curl: an upper-case HTTP_PROXY may come from a web server's CGI
      // environment and is not read.
      {"HTTP_PROXY ignored", {{"HTTP_PROXY", "http://p.test:3128"}}, {}, "http", "v.test", "", TNetProxy::None},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "socks5h://s.test"}}, {}, "https", "v.test", "s.test:1080", TNetProxy::Socks5},
      {"https_proxy first", {{"https_proxy", "http://a.test:1"}, {"HTTPS_PROXY", "http://b.test:2"}}, {}, "https",
       "v.test", "a.test:1", TNetProxy::Http},
      {"http_proxy is not for https", {{"http_proxy", "http://p.test:3128"}}, {}, "https", "v.test", "",
       TNetProxy::None},
      {"all_proxy", {{"ALL_PROXY", "socks5h://[::1]:9050"}}, {}, "https", "v.test", "[::1]:9050", TNetProxy::Socks5},
      {"no_proxy domain", {{"http_proxy", "p.test"}, {"no_proxy", "x.test, .v.test"}}, {}, "http", "www.v.test", "",
       TNetProxy::None},
      {"no_proxy is no suffix match", {{"http_proxy", "p.test"}, {"no_proxy", "v.test"}}, {}, "http", "nov.test",
       "p.test:1080", TNetProxy::Http},
      {"NO_PROXY star", {{"http_proxy", "p.test"}, {"NO_PROXY", "*"}}, {}, "http", "v.test", "", TNetProxy::None},
      {"no_proxy range", {{"http_proxy", "p.test"}, {"no_proxy", "10.0.0.0/8"}}, {}, "http", "10.20.30.40", "",
       TNetProxy::None},
      {"no_proxy range, outside", {{"http_proxy", "p.test"}, {"no_proxy", "10.0.0.0/8"}}, {}, "http", "11.0.0.1",
       "p.test:1080", TNetProxy::Http},
      {"no_proxy IPv6", {{"http_proxy", "p.test"}, {"no_proxy", "[::1]"}}, {}, "http", "::1", "", TNetProxy::None},
      {"setting: no proxy", {{"http_proxy", "p.test"}}, {TNetProxySetting::NoProxy, ""}, "http", "v.test", "",
       TNetProxy::None},
      {"setting: an address, whatever the environment", {{"no_proxy", "*"}}, Fixed("socks5h://s.test:1081"), "http",
       "v.test", "s.test:1081", TNetProxy::Socks5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyScene scene(c.env, c.setting);
    const TNetProxy p = ProxyFor(ProxySetting(), c.scheme, c.host);
    EXPECT_EQ(p.Kind, c.kind);
    EXPECT_EQ(p.Kind == TNetProxy::None ? "" : p.Label(), c.proxy);
  }
}

TEST(Proxy, SettingTexts) {
  const struct {
    const char* text;
    TNetProxySetting::TMode mode;
    const char* address;
  } cases[] = {
      {"", TNetProxySetting::FromEnvironment, ""},
      {" Environment ", TNetProxySetting::FromEnvironment, ""},
      {"NONE", TNetProxySetting::NoProxy, ""},
      {" socks5h://127.0.0.1:1080 ", TNetProxySetting::Fixed, "socks5h://127.0.0.1:1080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TNetProxySetting s = ParseProxySetting(c.text);
    EXPECT_EQ(s.Mode, c.mode);
    EXPECT_EQ(s.Address, c.address);
  }
}

TEST(Proxy, ProxyAddresses) {
  const TNetProxy p = ParseProxyAddress("http://us%40er:p%3Aw@127.0.0.1:3128/");
  EXPECT_EQ(p.User, "us@er");
  EXPECT_EQ(p.Password, "p:w");
  EXPECT_EQ(BasicCredentials("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_FALSE(ParseProxyAddress("socks5://h").RemoteNames);
  EXPECT_TRUE(ParseProxyAddress("SOCKS5H://h").RemoteNames);
  for (const char* bad : {"ftp://h:21", "socks4://h", "https://h:443", "http://:3128", "http://h:70000", "http://[::g]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseProxyAddress(bad), ENetProxyError);
  }
  // A setting that cannot be used fails the request and says why.
  ProxyScene scene({}, Fixed("ftp://h:21"));
  TNetHTTP client;
  try {
    client.Get("http://127.0.0.1:9/x");
    ADD_FAILURE() << "went direct";
  } catch (const ENetProxyError& e) {
    EXPECT_TRUE(Has(e.what(), "ftp://h:21")) << e.what();
  }
}

TEST(Proxy, PlainHttpGoesToTheProxyInAbsoluteFormWithItsCredentials) {
  S proxy;
  proxy.Expect({S::ReadRequest(), S::Send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\npage"), S::Close()});
  ProxyScene scene({}, Fixed("http://ann:secret@127.0.0.1:" + std::to_string(proxy.Port())));
  TNetHTTP client;
  ApplyWindowConfiguration(client);
  std::vector<std::string> statuses;
  client.OnStatus = [&](TNetComponent*, TNetStatus, const std::string& t) { statuses.push_back(t); };
  // The name is the proxy's to resolve: it does not exist here.
  EXPECT_EQ(client.Get("http://video.invalid:8080/watch?v=1"), "page");
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET http://video.invalid:8080/watch?v=1 HTTP/1.0\r\n", 0), 0u) << requests[0];
  EXPECT_TRUE(Has(requests[0], "\r\nHost: video.invalid:8080\r\n")) << requests[0];
  EXPECT_TRUE(Has(requests[0], "\r\nProxy-Authorization: Basic YW5uOnNlY3JldA==\r\n")) << requests[0];
  EXPECT_EQ(*std::find_if(statuses.begin(), statuses.end(), [](const std::string& t) { return Has(t, "Connecting"); }),
            "Connecting to 127.0.0.1.");
  EXPECT_EQ(client.CurrentUrl.Host, "video.invalid");
}

TEST(Proxy, FailuresNameTheProxy) {
  S refusing;
  refusing.Expect({S::ReadRequest(), S::Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"), S::Close()});
  refusing.Expect({S::ReadRequest(), S::Send("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"), S::Close()});
  int gone;
  {
    S closed;
    gone = closed.Port();
  }
  const std::string refusingLabel = "127.0.0.1:" + std::to_string(refusing.Port());
  const std::string goneLabel = "127.0.0.1:" + std::to_string(gone);
  const struct {
    const char* name;
    std::string proxy, address, message;
  } cases[] = {
      {"CONNECT refused", "http://u:p@" + refusingLabel, "https://video.invalid/v.flv",
       "Proxy " + refusingLabel + " refused the connection: 403 Forbidden"},
      {"credentials wanted", "http://" + refusingLabel, "http://video.invalid/v.flv",
       "Proxy " + refusingLabel + " refused the connection: 407 Proxy Authentication Required"},
      {"not listening, http", "http://" + goneLabel, "http://video.invalid/v.flv",
       "Proxy " + goneLabel + " could not be reached: Connection refused."},
      {"not listening, https", "http://" + goneLabel, "https://video.invalid/v.flv",
       "Proxy " + goneLabel + " could not be reached: Connection refused."},
      {"not listening, socks", "socks5h://" + goneLabel, "http://video.invalid/v.flv",
       "Proxy " + goneLabel + " could not be reached: Connection refused."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyScene scene({}, Fixed(c.proxy));
    TNetHTTP client;
    ApplyWindowConfiguration(client);
    try {
      client.Get(c.address);
      ADD_FAILURE() << "no failure";
    } catch (const ENetProxyError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_FALSE(client.IsConnected());
  }
  const auto requests = refusing.Requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("CONNECT video.invalid:443 HTTP/1.1\r\nHost: video.invalid:443\r\n", 0), 0u)
      << requests[0];
  EXPECT_TRUE(Has(requests[0], "\r\nProxy-Authorization: Basic dTpw\r\n")) << requests[0];
}

// tinyproxy with credentials, an origin that records what reaches it, and
// nginx over https for the tunnel.
class RealProxies : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = "<html>" + std::string(5000, 'w') + "</html>";
    video_ = Pattern(1 << 20);
    WriteFileBytes(root_.File("v.flv"), video_);
  }
  TempDir root_;
  std::string page_, video_;
};

TEST(Proxy, AProxyThatNeverAnswersTheTunnelIsBoundByTheConnectLimit) {
  S silent;
  silent.Expect({S::ReadRequest(), S::Pause(5000), S::Close()});
  const std::string label = "127.0.0.1:" + std::to_string(silent.Port());
  ProxyScene scene({}, Fixed("http://" + label));
  TNetHTTP client;
  ApplyWindowConfiguration(client);
  client.ConnectTimeoutMs = 300;
  try {
    client.Get("https://video.invalid/v.flv");
    ADD_FAILURE() << "no failure";
  } catch (const ENetProxyError& e) {
    EXPECT_EQ(e.Message(), "Proxy " + label + " did not answer in time.");
  }
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(RealProxies, TinyproxyCarriesPagesAndVideosAndKeepsItsCredentials) {
  TinyProxy tinyproxy("ann", "secret");
  NginxServer nginx(root_.Path());
  S origin;
  origin.Expect({S::ReadRequest(), S::Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(page_.size()) +
                                           "\r\n\r\n" + page_),
                 S::Close()});
  origin.Expect({S::ReadRequest(), S::Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"), S::Close()});
  const std::string withCredentials = "http://ann:secret@127.0.0.1:" + std::to_string(tinyproxy.Port());
  {
    ProxyScene scene({{"http_proxy", withCredentials}});
    TNetHTTP client;
    ApplyWindowConfiguration(client);
    EXPECT_TRUE(client.Get("http://127.0.0.1:" + std::to_string(origin.Port()) + "/watch") == page_);
    std::int64_t worked = 0;
    client.OnWork = [&](TNetComponent*, TWorkMode, std::int64_t n) { worked = n; };
    EXPECT_TRUE(client.Get(nginx.BaseUrl() + "/v.flv") == video_);
    EXPECT_EQ(worked, static_cast<std::int64_t>(video_.size()));
  }
  {
    // no_proxy: straight to the origin.
    ProxyScene scene({{"http_proxy", withCredentials}, {"no_proxy", "localhost,127.0.0.1"}});
    TNetHTTP client;
    ApplyWindowConfiguration(client);
    EXPECT_EQ(client.Get("http://127.0.0.1:" + std::to_string(origin.Port()) + "/direct"), "ok");
  }
  const auto requests = origin.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The proxy says it passed the request on; the credentials stayed with it.
  EXPECT_TRUE(Has(requests[0], "Via: ")) << requests[0];
  EXPECT_FALSE(Has(requests[0], "Proxy-Authorization")) << requests[0];
  EXPECT_FALSE(Has(requests[1], "Via: ")) << requests[1];
  // Without credentials the proxy refuses, and says so.
  ProxyScene scene({{"http_proxy", "http://127.0.0.1:" + std::to_string(tinyproxy.Port())}});
  TNetHTTP client;
  ApplyWindowConfiguration(client);
  try {
    client.Get(nginx.BaseUrl() + "/v.flv");
    ADD_FAILURE() << "let through";
  } catch (const ENetProxyError& e) {
    EXPECT_TRUE(Has(e.Message(), "refused the connection: 407")) << e.Message();
  }
}

TEST_F(RealProxies, HttpsGoesThroughConnectAndTheOriginIsStillChecked) {
  TinyProxy tinyproxy;
  const auto& certificates = TlsCertificates::Shared();
  NginxServer good(root_.Path(), "", certificates.Trusted());
  NginxServer other(root_.Path(), "", certificates.OtherName());
  ProxyScene scene({{"https_proxy", "127.0.0.1:" + std::to_string(tinyproxy.Port())}});
  TNetHTTP client;
  ApplyWindowConfiguration(client);
  EXPECT_TRUE(client.Get(good.BaseUrl() + "/v.flv") == video_);
  try {
    client.Get(other.BaseUrl() + "/v.flv");
    ADD_FAILURE() << "a certificate for another name passed through the tunnel";
  } catch (const ENetCertificateError& e) {
    EXPECT_TRUE(Has(e.what(), "Certificate not valid for 127.0.0.1")) << e.what();
  }
}

TEST_F(RealProxies, Socks5WithNamesResolvedByTheProxy) {
  SocksProxy socks("ann", "secret");
  const auto& certificates = TlsCertificates::Shared();
  // On both loopbacks where the machine has them: the proxy picks the
  // address for "localhost" itself.
  std::optional<NginxServer> plain, secure;
  try {
    plain.emplace(root_.Path(), "    listen [::1]:@PORT@;\n");
    secure.emplace(root_.Path(), "    listen [::1]:@PORT@ ssl;\n", certificates.Trusted());
  } catch (const std::runtime_error&) {
    plain.emplace(root_.Path());
    secure.emplace(root_.Path(), "", certificates.Trusted());
  }
  const std::string proxy = "socks5h://ann:secret@127.0.0.1:" + std::to_string(socks.Port());
  ProxyScene scene({{"all_proxy", proxy}});
  TNetHTTP client;
  ApplyWindowConfiguration(client);
  std::vector<std::string> statuses;
  client.OnStatus = [&](TNetComponent*, TNetStatus, const std::string& t) { statuses.push_back(t); };
  EXPECT_TRUE(client.Get("http://localhost:" + std::to_string(plain->Port()) + "/v.flv") == video_);
  // Only the proxy's address was connected to; "localhost" was never
  // resolved here.
  EXPECT_EQ(std::count_if(statuses.begin(), statuses.end(), [](const std::string& s) { return Has(s, "Resolving"); }),
            0);
  EXPECT_EQ(*std::find_if(statuses.begin(), statuses.end(), [](const std::string& t) { return Has(t, "Connecting"); }),
            "Connecting to 127.0.0.1.");
  // TLS runs end to end, checked against the name asked for.
  EXPECT_TRUE(client.Get("https://localhost:" + std::to_string(secure->Port()) + "/v.flv") == video_);

  ProxyScene wrong({{"all_proxy", "socks5h://ann:guess@127.0.0.1:" + std::to_string(socks.Port())}});
  TNetHTTP refused;
  try {
    refused.Get("http://localhost:" + std::to_string(plain->Port()) + "/v.flv");
    ADD_FAILURE() << "let through";
  } catch (const ENetProxyError& e) {
    EXPECT_EQ(e.Message(), "Proxy 127.0.0.1:" + std::to_string(socks.Port()) +
                               " refused the connection: the user name or password was not accepted.");
  }
}

// A proxy's user name and password showed in messages about its address
// ("--proxy 'http://user:pass@[::1'" printed the password). Every message
// now names the proxy without them, a password with "@" or "/" included.
TEST(Proxy, CredentialsNeverShowInMessages) {
  int gone;
  {
    S closed;
    gone = closed.Port();
  }
  S refusing;
  refusing.Expect({S::ReadRequest(), S::Send("HTTP/1.0 407 Proxy Authentication Required\r\n\r\n"), S::Close()});
  const std::string goneLabel = "127.0.0.1:" + std::to_string(gone);
  const std::string refusingLabel = "127.0.0.1:" + std::to_string(refusing.Port());
  const struct {
    const char* name;
    std::string proxy, message;
  } cases[] = {
      {"a host that is not whole", "http://ann:Sekrit1@[::1",
       "Proxy http://[::1 cannot be used: the address has no valid host."},
      {"a password with @", "http://ann:Sek@rit1@[::1", "Proxy http://[::1 cannot be used: the address has no valid host."},
      {"a password with @ and a port", "http://ann:Sek@rit1@127.0.0.1:99999",
       "Proxy http://127.0.0.1:99999 cannot be used: port 99999 is out of range (1-65535)."},
      {"a password with / and :", "socks5h://ann:Se/k:rit1@[::g]:1080",
       "Proxy socks5h://[::g]:1080 cannot be used: the address has no valid host."},
      {"a kind we do not use", "ftp://ann:Sekrit1@h:21",
       "Proxy ftp://h:21 cannot be used: only http:// and socks5h:// (or socks5://) proxies are supported."},
      {"a user without a password", "socks4://Sekrit1@h",
       "Proxy socks4://h cannot be used: only http:// and socks5h:// (or socks5://) proxies are supported."},
      {"not listening", "socks5h://ann:Sek@rit1@" + goneLabel,
       "Proxy " + goneLabel + " could not be reached: Connection refused."},
      {"refusing", "http://ann:Sek@rit1@" + refusingLabel,
       "Proxy " + refusingLabel + " refused the connection: 407 Proxy Authentication Required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyScene scene({}, Fixed(c.proxy));
    TNetHTTP client;
    ApplyWindowConfiguration(client);
    try {
      client.Get("http://video.invalid/v.flv");
      ADD_FAILURE() << "no failure";
    } catch (const ENetProxyError& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_FALSE(Has(e.Message(), "Sek")) << e.Message();
      EXPECT_FALSE(Has(e.Message(), "rit1")) << e.Message();
    } catch (const ENetException& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The proxy's own text went into messages raw: random bytes were the whole
// message, without naming the proxy. Now every such message names it and
// shows what it sent escaped and cut to 80 bytes.
TEST(Proxy, RepliesThatAreNotHttpNameTheProxyAndShowTheBytesEscaped) {
  const std::string noise = std::string("\x1b]0;owned\x07") + std::string(100, 'Z') + "\x16\x03\x01\xff\r\n";
  const std::string shown = "\\x1b]0;owned\\x07" + std::string(70, 'Z') + "...";
  const struct {
    const char* name;
    std::string address;  // https: a CONNECT tunnel; http: requests in absolute form
    std::string reply, message;  // message after "Proxy <label> "
  } cases[] = {
      {"CONNECT answered with noise", "https://video.invalid/v.flv", noise + "\r\n",
       "answered with something that is not HTTP: \"" + shown + "\"."},
      {"CONNECT answered with noise, then a close", "https://video.invalid/v.flv", "\x01\x02\x1b[2J",
       "answered with something that is not HTTP: \"\\x01\\x02\\x1b[2J\"."},
      {"a request answered with noise", "http://video.invalid/v.flv", noise + "\r\n",
       "answered with something that is not HTTP: \"" + shown + "\"."},
      {"CONNECT refused with ESC in the reason", "https://video.invalid/v.flv",
       "HTTP/1.1 403 For\x1b[31mbidden\x07!\r\n\r\n", "refused the connection: 403 For\\x1b[31mbidden\\x07!"},
      {"credentials asked for with BEL in the reason", "http://video.invalid/v.flv",
       "HTTP/1.0 407 Log\x07 in\r\n\r\n", "refused the connection: 407 Log\\x07 in"},
      {"a reason of 200 bytes", "https://video.invalid/v.flv", "HTTP/1.1 403 " + std::string(200, 'r') + "\r\n\r\n",
       "refused the connection: 403 " + std::string(76, 'r') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S proxy;
    proxy.Expect({S::ReadRequest(), S::Send(c.reply), S::Close()});
    const std::string label = "127.0.0.1:" + std::to_string(proxy.Port());
    ProxyScene scene({}, Fixed("http://" + label));
    TNetHTTP client;
    ApplyWindowConfiguration(client);
    try {
      client.Get(c.address);
      ADD_FAILURE() << "no failure";
    } catch (const ENetProxyError& e) {
      EXPECT_EQ(e.Message(), "Proxy " + label + " " + c.message);
    } catch (const ENetException& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_FALSE(client.IsConnected());
  }
}

// A SOCKS5 server answering 05 FF (no acceptable method) was reported as
// wanting a password. Each answer to the greeting now says what it was.
TEST(Proxy, Socks5GreetingAnswersSayWhatHappened) {
  const struct {
    const char* name;
    bool password;
    std::string reply, message;  // message after "Proxy <label> refused the connection: "
  } cases[] = {
      {"no acceptable method", false, std::string("\x05\xff", 2),
       "none of the authentication methods offered is acceptable to it (offered: no authentication)."},
      {"no acceptable method, a password offered", true, std::string("\x05\xff", 2),
       "none of the authentication methods offered is acceptable to it (offered: no authentication, user name and "
       "password)."},
      {"a password wanted, none given", false, std::string("\x05\x02", 2), "it wants a user name and password."},
      {"a method not offered", false, std::string("\x05\x01", 2),
       "it chose an authentication method that was not offered (1)."},
      {"not SOCKS5 at all", false, "HTTP/1.0 400 Bad Request\r\n\r\n", "it does not speak SOCKS5 (its reply began \"HT\")."},
      {"not SOCKS5, control bytes", false, std::string("\x04\x1b", 2),
       "it does not speak SOCKS5 (its reply began \"\\x04\\x1b\")."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S socks;
    socks.Expect({S::ReadBytes(c.password ? 4 : 3), S::Send(c.reply), S::Close()});
    const std::string label = "127.0.0.1:" + std::to_string(socks.Port());
    ProxyScene scene({}, Fixed(std::string("socks5h://") + (c.password ? "ann:pw@" : "") + label));
    TNetHTTP client;
    ApplyWindowConfiguration(client);
    try {
      client.Get("http://video.invalid/v.flv");
      ADD_FAILURE() << "no failure";
    } catch (const ENetProxyError& e) {
      EXPECT_EQ(e.Message(), "Proxy " + label + " refused the connection: " + c.message);
    }
  }
}

// no_proxy entries with a port ("host:8080", "[::1]:8080") were never
// matched; they now name that port, and only that port.
TEST(Proxy, NoProxyEntriesWithAPortNameThatPortOnly) {
  const struct {
    const char* name;
    std::string entry;  // "@PORT@": the origin's port; "@OTHER@": another
    bool direct;
  } cases[] = {
      {"the address and its port", "127.0.0.1:@PORT@", true},
      {"among others, with spaces", "x.test, 127.0.0.1:@PORT@ y.test", true},
      {"the address and another port", "127.0.0.1:@OTHER@", false},
      {"a range and its port", "127.0.0.0/8:@PORT@", true},
      {"a port that is no number", "127.0.0.1:http", false},
      {"the address alone still", "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    S origin, proxy;
    origin.Expect({S::ReadRequest(), S::Send("HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\ndirect"), S::Close()});
    proxy.Expect({S::ReadRequest(), S::Send("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nproxied"), S::Close()});
    std::string entry = c.entry;
    const std::string port = std::to_string(origin.Port());
    const std::string other = std::to_string(origin.Port() == 65535 ? 1 : origin.Port() + 1);
    if (const auto at = entry.find("@PORT@"); at != std::string::npos) entry.replace(at, 6, port);
    if (const auto at = entry.find("@OTHER@"); at != std::string::npos) entry.replace(at, 7, other);
    ProxyScene scene({{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port())}, {"no_proxy", entry}});
    TNetHTTP client;
    ApplyWindowConfiguration(client);
    EXPECT_EQ(client.Get("http://127.0.0.1:" + port + "/v.flv"), c.direct ? "direct" : "proxied");
  }
}

// The no_proxy matching itself, port by port.
TEST(Proxy, NoProxyEntriesAndPorts) {
  const struct {
    const char* list;
    const char* host;
    int port;
    bool matches;
  } cases[] = {
      {"v.test:8080", "v.test", 8080, true},
      {"v.test:8080", "v.test", 80, false},
      {"v.test:8080", "www.v.test", 8080, true},
      {".v.test:8080", "www.v.test", 8081, false},
      {"10.0.0.1:3128", "10.0.0.1", 3128, true},
      {"10.0.0.1:3128", "10.0.0.1", 443, false},
      {"10.0.0.0/8:443", "10.9.9.9", 443, true},
      {"10.0.0.0/8:443", "10.9.9.9", 80, false},
      {"[::1]:8080", "::1", 8080, true},
      {"[::1]:8080", "[::1]", 8080, true},
      {"[::1]:8080", "::1", 8081, false},
      {"[::1]", "::1", 8081, true},
      {"::1", "::1", 80, true},
      {"fe80::/10", "fe80::1", 80, true},
      {"v.test:8080", "v.test", 0, false},  // port not known
      {"v.test:http", "v.test", 80, false},
      {"v.test:0", "v.test", 0, false},
      {"v.test:", "v.test", 80, false},
      {"x.test:1, v.test:2", "v.test", 2, true},
      {"v.test", "v.test", 8080, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host + ":" + std::to_string(c.port));
    EXPECT_EQ(NoProxyMatches(c.list, c.host, c.port), c.matches);
  }
}
