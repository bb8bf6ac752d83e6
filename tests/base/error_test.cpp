/*
 * Exercises Error, a chained error value in which each Error has a message, an optional ErrorCode
 * made of a domain, a value and a third field that is 0 for errno codes, and an optional shared
 * cause. The tests check several behaviours. from_errno builds Errno-domain codes and, when given
 * context, puts them in the cause. chain joins the messages from the outermost to the innermost.
 * find_code and has_own search the whole chain by domain. Codes from ErrorCode::own for different
 * enumerations stay distinct even when their values are equal. Copies share their cause.
 */
#include "base/error.h"

#include "base/errno_text.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace git_client {
namespace {

// The values 2 and 5 match Delivery below and the errno 5 used later, so the tests can show that
// an equal number alone never matches a kind.
enum class Mood : uint8_t {
    Calm = 2,
    Cross = 5,
};

TEST(Error, FromErrnoCarriesTheValueAsItsKind)
{
    Error plain = Error::from_errno(ENOENT);
    EXPECT_EQ(plain.message(), "No such file or directory");
    EXPECT_EQ(plain.code(), (ErrorCode{ErrorDomain::Errno, ENOENT, 0}));
    EXPECT_EQ(plain.cause(), nullptr);

    // The context becomes the outer error and has no code of its own. The errno error becomes its
    // cause, which is why root() and cause() are the same object here.
    Error framed = Error::from_errno("cannot open /nowhere", EACCES);
    EXPECT_EQ(framed.chain(), "cannot open /nowhere: Permission denied");
    EXPECT_EQ(framed.code(), std::nullopt) << "the context has no kind of its own";
    EXPECT_EQ(framed.find_code(ErrorDomain::Errno), (ErrorCode{ErrorDomain::Errno, EACCES, 0}));
    EXPECT_EQ(framed.find_code(ErrorDomain::Git), std::nullopt);
    EXPECT_EQ(&framed.root(), framed.cause());
}

TEST(Error, OwnKindsAreFoundAlongTheChainAndOnlyInTheirDomain)
{
    // Only the innermost of the three errors has a code, yet has_own on the outermost one finds
    // it.
    Error chain("fetch origin", Error("read the pack", Error::own("peer went away", Mood::Cross)));
    EXPECT_TRUE(chain.has_own(Mood::Cross));
    EXPECT_FALSE(chain.has_own(Mood::Calm));
    EXPECT_EQ(chain.chain(), "fetch origin: read the pack: peer went away");
    EXPECT_EQ(chain.chain(" / "), "fetch origin / read the pack / peer went away");
    EXPECT_EQ(chain.root().message(), "peer went away");

    // An errno that happens to equal an enumerator's value is not that enumerator.
    EXPECT_FALSE(Error::from_errno(5).has_own(Mood::Cross));
    // The outermost code of a domain wins.
    Error twice = Error::own("outer", Mood::Calm).with_code({ErrorDomain::Own, 7});
    // Here the code is on the inner error and the outer one has none, so find_code has to reach
    // down to get 9.
    Error nested("context", Error("inner").with_code({ErrorDomain::Own, 9}));
    // with_code replaces the code that own gave, so code() returns 7 and not the value of Calm.
    EXPECT_EQ(twice.code()->value, 7);
    EXPECT_EQ(nested.find_code(ErrorDomain::Own)->value, 9);
}

TEST(Error, OwnKindsOfEnumerationsWithTheSameValuesAreToldApart)
{
    // Two modules' enumerations whose values coincide: each check matches only its own kind.
    enum class Delivery : uint8_t { Late = 2, Lost = 5 };
    Error cross("wrapped", Error::own("peer went away", Mood::Cross));
    Error lost("wrapped", Error::own("parcel lost", Delivery::Lost));
    EXPECT_TRUE(cross.has_own(Mood::Cross));
    EXPECT_FALSE(cross.has_own(Delivery::Lost)) << "same value, other enumeration";
    EXPECT_TRUE(lost.has_own(Delivery::Lost));
    EXPECT_FALSE(lost.has_own(Mood::Cross)) << "same value, other enumeration";
    EXPECT_FALSE(lost.has_own(Delivery::Late));

    EXPECT_TRUE(ErrorCode::own(Delivery::Late).is_own(Delivery::Late));
    EXPECT_FALSE(ErrorCode::own(Delivery::Late).is_own(Mood::Calm));
    // Both codes have the value 2 in the Own domain, so ErrorCode equality must tell them apart by
    // more than domain and value.
    EXPECT_NE(ErrorCode::own(Delivery::Late), ErrorCode::own(Mood::Calm));
    EXPECT_EQ(cross.find_code(ErrorDomain::Own), ErrorCode::own(Mood::Cross));
    // A bare value in the Own domain names no enumeration and so is none of them.
    EXPECT_FALSE(Error("bare").with_code({ErrorDomain::Own, 5}).has_own(Mood::Cross));
}

TEST(Error, CopiesShareTheCauseAndKeepTheirOwnCode)
{
    Error original("outer", Error::from_errno(EPIPE));
    Error copy = original.with_code({ErrorDomain::Own, 1});
    EXPECT_EQ(copy.cause(), original.cause()) << "the cause is shared, not copied";
    EXPECT_EQ(original.code(), std::nullopt) << "with_code on an lvalue leaves it as it was";
    EXPECT_EQ(copy.code(), (ErrorCode{ErrorDomain::Own, 1, 0}));
}

TEST(ErrnoText, DescribesKnownValuesAndNamesUnknownOnes)
{
    EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(errno_text(EPIPE), "Broken pipe");
    // A value with no description still gets a text that contains the number, never an empty
    // string.
    EXPECT_EQ(errno_text(99999), "error 99999");
}

} // namespace
} // namespace git_client
