// The keychain against gnome-keyring on a private bus, with secret-tool as an independent reader
// and writer, and against a bus where the service is missing or hung.
#include "keychain/Keychain.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "HungSecretService.h"
#include "PrivateKeyring.h"

namespace keychain {
namespace {

using quellora::testing::HungSecretService;
using quellora::testing::PrivateKeyring;
using Clock = std::chrono::steady_clock;

TEST(KeychainTest, StoresReadsReplacesAndDeletesAsOtherToolsSeeIt) {
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.isReady()) << keyring.error();

  // A missing item is an ordinary empty result, checked before anything has been stored.
  EXPECT_EQ(Keychain::passwordForService("Kitchen", "AA:BB"), std::nullopt);
  ASSERT_TRUE(Keychain::setPassword("first", "Kitchen", "AA:BB"));
  EXPECT_EQ(keyring.lookUp("Kitchen", "AA:BB"), "first");
  // Non-ASCII letters and markup characters must come back unchanged, both through the keychain
  // and through secret-tool.
  ASSERT_TRUE(Keychain::setPassword("p\u00e4ss w\u00f6rd&<>", "Kitchen", "AA:BB"));
  EXPECT_EQ(keyring.lookUp("Kitchen", "AA:BB"), "p\u00e4ss w\u00f6rd&<>");
  EXPECT_EQ(keyring.itemCount("Kitchen", "AA:BB"), 1);  // replaced, not added
  EXPECT_EQ(Keychain::passwordForService("Kitchen", "AA:BB"), "p\u00e4ss w\u00f6rd&<>");

  // One name, two devices: two items.
  ASSERT_TRUE(Keychain::setPassword("other", "Kitchen", "CC:DD"));
  EXPECT_EQ(Keychain::passwordForService("Kitchen", "CC:DD"), "other");
  EXPECT_EQ(Keychain::passwordForService("Kitchen", "AA:BB"), "p\u00e4ss w\u00f6rd&<>");
  // The account has to match as a whole; the beginning of a stored one finds nothing.
  EXPECT_EQ(Keychain::passwordForService("Kitchen", "AA"), std::nullopt);

  // An item another tool stored is found, and replaced.
  ASSERT_TRUE(keyring.store("Study", "EE:FF", "from secret-tool"));
  EXPECT_EQ(Keychain::passwordForService("Study", "EE:FF"), "from secret-tool");
  ASSERT_TRUE(Keychain::setPassword("from here", "Study", "EE:FF"));
  EXPECT_EQ(keyring.itemCount("Study", "EE:FF"), 1);
  EXPECT_EQ(keyring.lookUp("Study", "EE:FF"), "from here");

  EXPECT_TRUE(Keychain::deletePasswordForService("Kitchen", "AA:BB"));
  EXPECT_EQ(keyring.lookUp("Kitchen", "AA:BB"), std::nullopt);
  EXPECT_EQ(keyring.lookUp("Kitchen", "CC:DD"), "other");
  // Deleting a second time returns false, so the result tells whether there was an item to remove.
  EXPECT_FALSE(Keychain::deletePasswordForService("Kitchen", "AA:BB"));
  EXPECT_TRUE(Keychain::deletePasswordForService("Study", "EE:FF"));
  // itemCount() gives -1 when secret-tool could not be run, so 0 really means that the search
  // found nothing.
  EXPECT_EQ(keyring.itemCount("Study", "EE:FF"), 0);
}

TEST(KeychainTest, ABusWithoutTheServiceFailsEveryCallAtOnce) {
  // The bus runs but no daemon is started on it, so nobody owns the secret service's name.
  PrivateKeyring keyring(false);
  ASSERT_TRUE(keyring.isReady()) << keyring.error();
  const auto start = Clock::now();
  EXPECT_EQ(Keychain::passwordForService("Kitchen", "AA:BB"), std::nullopt);
  EXPECT_FALSE(Keychain::setPassword("secret", "Kitchen", "AA:BB"));
  EXPECT_FALSE(Keychain::deletePasswordForService("Kitchen", "AA:BB"));
  // The limit covers all three calls together, so not one of them may sit out a time-out.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));  // a time-out would take 15
}

TEST(KeychainTest, AHungServiceCannotHoldACallForLong) {
  PrivateKeyring keyring(false);
  ASSERT_TRUE(keyring.isReady()) << keyring.error();
  // Declared after the keyring, so it is destroyed first, while the bus it is connected to still
  // runs.
  HungSecretService hung(keyring.bus().address());
  ASSERT_TRUE(hung.owned());
  const auto start = Clock::now();
  EXPECT_EQ(Keychain::passwordForService("Kitchen", "AA:BB"), std::nullopt);
  const auto took = Clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(15));  // the bus alone would wait 25
  // The lower bound matters as much as the upper one: a quick failure would also return an empty
  // password without showing that a silent service is cut off.
  EXPECT_GE(took, std::chrono::seconds(4));   // it was the bound that ended it, not an error
}

TEST(KeychainTest, ANewBusIsFollowed) {
  {
    // The inner scope ends the first bus together with its daemon, so anything kept from the
    // connection to it is stale from then on.
    PrivateKeyring first;
    ASSERT_TRUE(first.isReady()) << first.error();
    ASSERT_TRUE(Keychain::setPassword("on the first", "Kitchen", "AA:BB"));
  }
  PrivateKeyring second;
  ASSERT_TRUE(second.isReady()) << second.error();
  // An empty result alone could also come from a dead connection. The store and the independent
  // lookup that follow show that the second bus is really in use.
  EXPECT_EQ(Keychain::passwordForService("Kitchen", "AA:BB"), std::nullopt);
  ASSERT_TRUE(Keychain::setPassword("on the second", "Kitchen", "AA:BB"));
  EXPECT_EQ(second.lookUp("Kitchen", "AA:BB"), "on the second");
}

}  // namespace
}  // namespace keychain
