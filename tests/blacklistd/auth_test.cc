// Logins: right, wrong and unknown accounts, the remembered checks that
// spare the slow hash, and the limit on failed logins per address.

#include <gtest/gtest.h>

#include <string>

#include "blacklistd/address_limiter.h"
#include "blacklistd/authenticator.h"
#include "blacklistd/login_cache.h"
#include "blacklistd/sqlite_store.h"
#include "testutil/fake_env.h"

namespace deriredi::blacklistd {
namespace {

using deriredi::testing::ScopedTempDir;

class BlacklistAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitCrypto());
    Status status;
    store_ = SqliteStore::Open(dir_.File("auth.db"), &status);
    ASSERT_TRUE(store_) << status.message();
    SetPassword("op@example.org", "right-password", true);
    limits_.dummy_hash_cost = HashCost::kMinimal;
    auth_ = std::make_unique<Authenticator>(store_.get(), limits_);
  }

  void SetPassword(const std::string& email, const std::string& password, bool add) {
    std::string hash;
    ASSERT_TRUE(HashPassword(password, HashCost::kMinimal, &hash).ok());
    ASSERT_TRUE((add ? store_->AddAccount(email, hash) : store_->SetPasswordHash(email, hash)).ok());
  }

  LoginResult Check(const std::string& password, double now, const std::string& client = "192.0.2.1",
                    const std::string& email = "op@example.org") {
    return auth_->Check(client, email, password, now);
  }

  ScopedTempDir dir_;
  std::unique_ptr<SqliteStore> store_;
  LoginLimits limits_;  // 300 s remembered; 5 failures per 300 s
  std::unique_ptr<Authenticator> auth_;
};

TEST_F(BlacklistAuthTest, RightWrongAndUnknown) {
  EXPECT_EQ(Check("right-password", 0), LoginResult::kAccepted);
  EXPECT_EQ(Check("right-password", 0, "192.0.2.1", "OP@EXAMPLE.ORG"), LoginResult::kAccepted);
  EXPECT_EQ(Check("wrong-password", 0), LoginResult::kRejected);
  EXPECT_EQ(Check("right-password", 0, "192.0.2.1", "nobody@example.org"), LoginResult::kRejected);
  // The second check was remembered from the first; an unknown account
  // costs a hash like a wrong password does.
  EXPECT_EQ(auth_->SlowChecks(), 3);
  // Credentials that could never have been stored cost none.
  EXPECT_EQ(Check("bad pass word", 0), LoginResult::kRejected);
  EXPECT_EQ(auth_->SlowChecks(), 3);
}

TEST_F(BlacklistAuthTest, ASuccessfulCheckIsRememberedForItsLifetime) {
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Check("right-password", i), LoginResult::kAccepted);
  EXPECT_EQ(auth_->SlowChecks(), 1);
  EXPECT_EQ(Check("right-password", 299), LoginResult::kAccepted);
  EXPECT_EQ(auth_->SlowChecks(), 1);
  EXPECT_EQ(Check("right-password", 300), LoginResult::kAccepted);
  EXPECT_EQ(auth_->SlowChecks(), 2);
  // A clock seen going back does not make a remembered check last longer.
  EXPECT_EQ(Check("right-password", 100), LoginResult::kAccepted);
  EXPECT_EQ(auth_->SlowChecks(), 3);
}

TEST_F(BlacklistAuthTest, AChangedPasswordOrRemovedAccountCountsAtOnce) {
  ASSERT_EQ(Check("right-password", 0), LoginResult::kAccepted);
  SetPassword("op@example.org", "new-password", false);
  EXPECT_EQ(Check("right-password", 1), LoginResult::kRejected);
  EXPECT_EQ(Check("new-password", 2), LoginResult::kAccepted);
  bool removed = false;
  ASSERT_TRUE(store_->RemoveAccount("op@example.org", &removed).ok());
  EXPECT_EQ(Check("new-password", 3), LoginResult::kRejected);
}

TEST_F(BlacklistAuthTest, FailedLoginsAreLimitedPerAddress) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Check("wrong-password", 0), LoginResult::kRejected);
  const int64_t hashes = auth_->SlowChecks();
  double retry_after = 0;
  // Even the right password is not looked at now, and no hash runs.
  EXPECT_EQ(auth_->Check("192.0.2.1", "op@example.org", "right-password", 1, &retry_after),
            LoginResult::kRateLimited);
  EXPECT_EQ(auth_->SlowChecks(), hashes);
  EXPECT_NEAR(retry_after, 59, 0.01);  // one failure is forgiven every 60 s
  EXPECT_EQ(Check("right-password", 1, "192.0.2.2"), LoginResult::kAccepted);
  EXPECT_EQ(Check("right-password", 60), LoginResult::kAccepted);
  EXPECT_EQ(Check("wrong-password", 61), LoginResult::kRejected);
  EXPECT_EQ(Check("right-password", 62), LoginResult::kRateLimited);
}

TEST(AddressLimiterTest, BucketsRefillAndIgnoreAClockGoingBack) {
  AddressLimiter limiter(2, 10);  // 2 per 10 s
  EXPECT_TRUE(limiter.Take("a", 100));
  EXPECT_TRUE(limiter.Take("a", 100));
  EXPECT_FALSE(limiter.Take("a", 100));
  EXPECT_TRUE(limiter.Take("b", 100));
  EXPECT_FALSE(limiter.Allows("a", 50));   // back in time: no refill
  EXPECT_FALSE(limiter.Allows("a", 104));
  EXPECT_TRUE(limiter.Allows("a", 105));
  EXPECT_DOUBLE_EQ(limiter.SecondsUntilAllowed("a", 105), 0);

  AddressLimiter unlimited(0, 60);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(unlimited.Take("a", 0));
}

TEST(LoginCacheTest, KeysDependOnEveryPartAndOnTheProcess) {
  ASSERT_TRUE(InitCrypto());
  LoginCache cache(300);
  LoginCache other(300);
  const LoginCache::Key key = cache.KeyFor("a@b.c", "password", "hash");
  EXPECT_EQ(key, cache.KeyFor("a@b.c", "password", "hash"));
  EXPECT_NE(key, cache.KeyFor("a@b.c", "passwort", "hash"));
  EXPECT_NE(key, cache.KeyFor("a@b.cp", "assword", "hash"));
  EXPECT_NE(key, cache.KeyFor("a@b.c", "password", "hash2"));
  EXPECT_NE(key, other.KeyFor("a@b.c", "password", "hash"));
}

}  // namespace
}  // namespace deriredi::blacklistd
