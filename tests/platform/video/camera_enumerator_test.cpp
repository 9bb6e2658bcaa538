/*
 * Checks which video nodes of a fake system count as cameras and how one is found by position or
 * by name. The list is sorted by node number, whatever order the system gives, and leaves out
 * nodes that cannot capture. Nodes opened for the search must be closed again.
 */
#include "platform/video/camera_enumerator.h"

#include <gtest/gtest.h>

#include "platform/video/fake_v4l2_system.h"

namespace halvero::video {
namespace {

TEST(CameraEnumerator, ListsCaptureNodesByNodeNumberWithBoundedNames) {
  const std::string fullField(32, 'N');  // fills the driver's field, no terminating NUL
  FakeCamera metadata = FakeCameraAt(1, "First metadata");
  metadata.capture = false;
  auto system = std::make_shared<FakeV4l2System>(std::vector<FakeCamera>{
      FakeCameraAt(5, "Third"),
      FakeCameraAt(0, "First"),
      metadata,
      FakeCameraAt(2, fullField + "spill"),
      FakeCameraAt(3, ""),  // no name: cannot be chosen, not counted
  });
  const CameraEnumerator cameras(system);
  const auto list = cameras.Cameras();
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(0, list[0].node);
  EXPECT_EQ("First", list[0].name);
  EXPECT_EQ("/dev/video0", list[0].path);
  EXPECT_EQ(2, list[1].node);
  EXPECT_EQ(fullField, list[1].name);
  EXPECT_EQ(5, list[2].node);

  // Positions run over the filtered list, so position 2 is node 5; positions past either end give
  // nothing.
  EXPECT_EQ(5, cameras.Camera(2)->node);
  EXPECT_FALSE(cameras.Camera(3));
  EXPECT_FALSE(cameras.Camera(-1));
  EXPECT_EQ(0, cameras.Find("")->node);
  EXPECT_EQ(5, cameras.Find("Third")->node);
  EXPECT_FALSE(cameras.Find("First metadata"));
  // Names must match in case as well.
  EXPECT_FALSE(cameras.Find("third"));
  EXPECT_EQ(0, system->OpenDescriptors());
}

TEST(CameraEnumerator, NoCamerasGivesAnEmptyList) {
  const CameraEnumerator cameras(std::make_shared<FakeV4l2System>());
  EXPECT_TRUE(cameras.Cameras().empty());
  EXPECT_FALSE(cameras.Find(""));
}

}  // namespace
}  // namespace halvero::video
