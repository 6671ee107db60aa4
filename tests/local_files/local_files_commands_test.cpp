// The local-file commands through the dispatcher: a preview is read and encoded off the main
// thread and answered as an array of its bytes.
#include <boost/asio/thread_pool.hpp>

#include "commands/dispatch_fixture.h"
#include "fakes/temp_folder.h"
#include "local_files/local_files_commands.h"

namespace velmora::local_files {
namespace {

using commands::testing::DispatchFixture;
using commands::testing::Reply;

class LocalFilesCommands : public DispatchFixture {
protected:
  void SetUp() override {
    DispatchFixture::SetUp();
    commands::CommandRegistry registry;
    register_local_files_commands(registry, {.launch = {},
                                             .read_uri_list = {},
                                             .webdav_upload = &upload_,
                                             .webdav_download = &download_,
                                             .transcode = &transcode_,
                                             .blocking = &pool_});
    use(std::move(registry));
  }

  void TearDown() override {
    DispatchFixture::TearDown();
    pool_.join();
  }

  velmora::testing::TempFolder dir_;
  app::TransferCancelSlot upload_;
  app::TransferCancelSlot download_;
  app::TranscodeState transcode_;
  boost::asio::thread_pool pool_{1};
};

TEST_F(LocalFilesCommands, APreviewIsAnsweredOffTheMainThread) {
  auto file = dir_.path() / "p.bin";
  dir_.write("p.bin", std::string("\x00\x7f\x80\xff", 4));
  Reply reply = call("read_local_file_bytes", json::Value{{"path", file.string()}});
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(json::write_compact(reply.value), "[0,127,128,255]");
  EXPECT_NE(reply.thread, main_id_);
  Reply missing =
      call("read_local_file_bytes", json::Value{{"path", (dir_.path() / "x").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "文件不存在");
}

TEST_F(LocalFilesCommands, CancelsWithNothingRunningAnswerNull) {
  for (const char* cmd : {"cancel_webdav_upload", "cancel_webdav_download"}) {
    Reply reply = call(cmd);
    EXPECT_TRUE(reply.ok) << cmd;
    EXPECT_TRUE(reply.value.is_null()) << cmd;
  }
  Reply transcode = call("cancel_transcode_task", json::Value{{"id", "none"}});
  EXPECT_TRUE(transcode.ok);
  EXPECT_TRUE(transcode.value.is_null());
}

}  // namespace
}  // namespace velmora::local_files
