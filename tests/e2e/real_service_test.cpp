// The client against the service this project ships: an icon made here goes
// out and comes back as one PNG file per image, named after each image.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "client_test_fixture.h"
#include "quillow_settings.h"
#include "support/animated_cursor_writer.h"
#include "support/ico_writer.h"
#include "support/sample_art.h"
#include "support/service_process.h"

namespace quillow::testing {
namespace {

struct Side {
  std::uint32_t width;
  std::uint32_t height;
};

// Width and height from a PNG's IHDR chunk, which follows the signature.
Side png_side(const std::string& png) {
  const auto big_endian = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(png.at(at + i));
    return value;
  };
  return {big_endian(16), big_endian(20)};
}

TEST_F(RealService, EachImageOfAnIconComesBackAsItsOwnPng) {
  struct Image {
    std::uint32_t side;
    std::uint16_t bit_count;
    const char* output;
  };
  const Image kImages[] = {{16, 32, "app.ico_16x16_32bit.png"},
                           {32, 8, "app.ico_32x32_8bit.png"},
                           {48, 4, "app.ico_48x48_4bit.png"}};
  std::vector<IcoEntry> icon;
  for (const Image& image : kImages) {
    icon.push_back(entry_for(sample_art_bitmap(image.side, image.side, image.bit_count, 7)));
  }
  dir.write_file("icons/app.ico", icon_file_bytes(icon));
  dir.write_file("icons/notes.ico", "plain text, not an icon");
  ServiceProcess service(
      QUILLOW_E2E_SERVICE,
      {"--listen", std::string(kTestServiceAddress) + ":" + service_port_text(), "--quiet"});
  service.wait_until_accepting(kTestServiceAddress, service_port());

  const ClientRun result = run({"icons/*.ico"});

  EXPECT_EQ(result.exit_status, 1) << "notes.ico gives no PNG\n" << result.out;
  EXPECT_NE(result.out.find(console_text("\nJson信息: 文件数: 3\n")), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(console_text("\nJson信息: 文件数: 0\n可能因为是ico格式不合法")),
            std::string::npos);
  std::set<std::string> expected_files{"app.ico", "notes.ico"};
  for (const Image& image : kImages) {
    SCOPED_TRACE(image.output);
    expected_files.insert(image.output);
    const std::string png = read(std::string("icons/") + image.output);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png_side(png).width, image.side);
    EXPECT_EQ(png_side(png).height, image.side);
  }
  EXPECT_EQ(entries("icons"), expected_files);
}

// Programs, a library and an animated cursor convert as icons do, with no
// change to the client: every image of every group or frame is a PNG file,
// images of one size and depth told apart by -2, -3.
TEST_F(RealService, ProgramsLibrariesAndAnimatedCursorsConvertAsIconsDo) {
  const std::filesystem::path examples =
      std::filesystem::path(__FILE__).parent_path() / "../../examples";
  for (const char* program : {"sample-icons-32.dll", "sample-icons-64.exe"}) {
    dir.write_file(std::string("programs/") + program,
                   TempDir::read_file(examples / "programs" / program));
  }
  dir.write_file("programs/busy.ani",
                 animated_cursor_bytes({{TempDir::read_file(examples / "pointer.cur"),
                                         TempDir::read_file(examples / "png-entry.ico")},
                                        {{1, 0, 1}}}));
  ServiceProcess service(
      QUILLOW_E2E_SERVICE,
      {"--listen", std::string(kTestServiceAddress) + ":" + service_port_text(), "--quiet"});
  service.wait_until_accepting(kTestServiceAddress, service_port());

  const ClientRun result = run({"programs/*"});

  EXPECT_EQ(result.exit_status, 0) << result.out;
  // Two groups of the sample program hold the monochrome icon: its images
  // come twice, the second named -2.
  const std::set<std::string> files = entries("programs");
  for (const char* expected :
       {"sample-icons-32.dll_16x16_32bit.png", "sample-icons-64.exe_32x32_1bit.png",
        "sample-icons-64.exe_32x32_1bit-2.png", "sample-icons-32.dll_16x16_1bit-2.png",
        "busy.ani_64x64_32bit.png", "busy.ani_32x32_32bit.png"}) {
    EXPECT_EQ(files.count(expected), 1u) << expected;
  }
  EXPECT_EQ(files.size(), 3u + 13 + 13 + 3);
}

}  // namespace
}  // namespace quillow::testing
