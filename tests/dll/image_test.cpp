// What a host's loader and installer see of the DLL.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

using testing::AnyOf;
using testing::Each;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// The library is loaded by a member's initialiser, so each test gets a load of its own, freed
// again in TearDown. The helpers read the PE headers straight out of the mapped image, and the
// pointers they give are valid only while the module stays loaded.
class DllImage : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(module_, nullptr); }
    void TearDown() override { FreeLibrary(module_); }

    // Turns an offset from the start of the image (an RVA) into a pointer. This works because the
    // handle of a loaded module is the address at which its image begins.
    template <typename T>
    const T* at(DWORD offset) const {
        return reinterpret_cast<const T*>(reinterpret_cast<const char*>(module_) + offset);
    }

    // Goes from the DOS header through `e_lfanew` to the NT headers and takes the RVA from the
    // data directory. `index` is one of the IMAGE_DIRECTORY_ENTRY_ constants. An entry with
    // address 0 would give the start of the image, not null.
    template <typename T>
    const T* directory(int index) const {
        const auto* headers = at<IMAGE_NT_HEADERS>(static_cast<DWORD>(at<IMAGE_DOS_HEADER>(0)->e_lfanew));
        return at<T>(headers->OptionalHeader.DataDirectory[index].VirtualAddress);
    }

    const HMODULE module_ = LoadLibraryW(L"vantrel.dll");
};

TEST_F(DllImage, ExportsOnlyWhatIsMeantForHosts) {
    const auto* exports = directory<IMAGE_EXPORT_DIRECTORY>(IMAGE_DIRECTORY_ENTRY_EXPORT);
    std::vector<std::string> names;
    // The table holds RVAs of null-terminated names, not the names themselves, so each entry needs
    // a second step through at().
    for (const DWORD name : std::span(at<DWORD>(exports->AddressOfNames), exports->NumberOfNames)) {
        names.emplace_back(at<char>(name));
    }
    // `Each` also passes for an empty list, so without this a DLL that exports no names would pass
    // the checks below.
    EXPECT_THAT(names, Not(IsEmpty()));

    // Mangled names put a length before each part: `7qel_v18` then `3qel` is `qel_v18::qel`. The
    // digit 3 therefore directly follows the 18 and belongs to the next part.
    const auto isVersioned = AnyOf(HasSubstr("7qel_v183qel"), HasSubstr("7auf_v183auf"),
                                   HasSubstr("9vtnet_v185vtnet"), HasSubstr("9hints_v185hints"));
    const auto isPlain = AnyOf(StartsWith("qel"), StartsWith("thread"), StartsWith("g_"),
                               "setCurrentThreadName", HasSubstr("aux_orvane"), StartsWith("vtnet_"),
                               StartsWith("auf_internal_log"), StartsWith("auf_logcomponent_isenabled_"),
                               StartsWith("aufLog"), StartsWith("aufTrace"), StartsWith("aufFireApplication"),
                               // OpenSSL's entry points for hosts, and none of its others.
                               "SSL_library_init", "RAND_poll");
    EXPECT_THAT(names, Each(AnyOf(isVersioned, isPlain)));

    // What the public headers declare in `internal`, mostly for their inline code.
    const auto isInternal =
        AnyOf(HasSubstr("3qel8internal"), HasSubstr("3auf8internal"), HasSubstr("5vtnet8internal"));
    const auto isDeclared = AnyOf(
        HasSubstr("MutexCore"), HasSubstr("CountedCall"), HasSubstr("callCount"), HasSubstr("LogArgsBuilder"),
        HasSubstr("iateLogComponent"), HasSubstr("weak_referencable"), HasSubstr("createCancelledOperation"),
        HasSubstr("HashImpl"), HasSubstr("getHMAC"), HasSubstr("PortSpecificationImpl"));
    // The host connect's second entry point and its quarantine switches.
    const auto isHostConnect = HasSubstr("onnectTCPHostAsync");
    // An implication written as alternatives: a name outside the `internal` namespaces passes at
    // once, and one inside them must be on one of the two lists.
    EXPECT_THAT(names, Each(AnyOf(Not(isInternal), isDeclared, isHostConnect)));
}

TEST_F(DllImage, NeedsOnlyTheSystemAndTheCompilersRuntime) {
    std::vector<std::string> libraries;
    // The import table has no count; a descriptor whose fields are zero ends it.
    for (const auto* import = directory<IMAGE_IMPORT_DESCRIPTOR>(IMAGE_DIRECTORY_ENTRY_IMPORT);
         import->Name != 0; ++import) {
        libraries.emplace_back(at<char>(import->Name));
    }
    EXPECT_THAT(libraries, Each(AnyOf("KERNEL32.dll", "ADVAPI32.dll", "CRYPT32.dll", "SHELL32.dll",
                                      "USER32.dll", "WS2_32.dll", "IPHLPAPI.DLL", "msvcrt.dll",
                                      "libstdc++-6.dll", "libwinpthread-1.dll", StartsWith("libgcc_s_"))));
}

TEST_F(DllImage, CarriesItsVersion) {
    wchar_t path[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(module_, path, MAX_PATH), 0U);
    std::vector<char> resource(GetFileVersionInfoSizeW(path, nullptr));
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(resource.size()), resource.data()));

    void* value = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(resource.data(), L"\\", &value, &size));
    // MAKELONG takes the low word first, and the major version is in the high word: 18.46 is 18 *
    // 65536 + 46, or 0x0012002E.
    EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(value)->dwFileVersionMS, DWORD{MAKELONG(46, 18)});
    // String values lie in a block named by language and code page in hexadecimal, here 0409 with
    // 04B0. The text is held apart from the binary version above, so both have to be checked.
    ASSERT_TRUE(
        VerQueryValueW(resource.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", &value, &size));
    EXPECT_STREQ(static_cast<wchar_t*>(value), L"18.46");
}

}  // namespace
