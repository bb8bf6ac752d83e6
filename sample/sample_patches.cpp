/*
 * Holds fixed git-style patch texts for the demonstration repository's changed files and hands
 * them out as one table. Each text is a compile-time string view over a literal, so the span
 * returned by sample_patches stays valid for the whole program and needs no allocation. The
 * repository builder walks this table and parses each text into a file diff. It then files that
 * diff under the staged or unstaged side named by the entry's flag, keyed by the entry's path.
 */
#include "sample/sample_patches.h"

namespace git_client {

namespace {

// The texts are excerpts: the line counts shown in the file lists are stored separately.
constexpr std::string_view scene_patch =
    "diff --git a/src/render/scene.rs b/src/render/scene.rs\n"
    "index 4e1f2a9..b7c03d5 100644\n"
    "--- a/src/render/scene.rs\n"
    "+++ b/src/render/scene.rs\n"
    "@@ -12,9 +12,11 @@ impl Scene {\n"
    "     pub fn new(device: &Device) -> Self {\n"
    "         Self {\n"
    "             nodes: Vec::with_capacity(64),\n"
    "-            camera: Camera::default(),\n"
    "+            camera: Camera::perspective(60.0, 0.1, 100.0),\n"
    "+            pipeline: Pipeline::builder(device).build(),\n"
    "+            lights: LightSet::new(device),\n"
    "             dirty: true,\n"
    "             frame: 0,\n"
    "             targets: RenderTargets::default(),\n"
    "         }\n"
    "     }\n"
    "@@ -48,7 +50,11 @@ impl Scene {\n"
    "     pub fn resize(&mut self, width: u32, height: u32) {\n"
    "         self.camera.set_aspect(width as f32 / height as f32);\n"
    "-        self.targets = RenderTargets::new(width, height);\n"
    "+        // Free the old targets first: keeping both alive leaked one set per resize.\n"
    "+        self.targets.release();\n"
    "+        self.targets = RenderTargets::new(width, height);\n"
    "+        self.pipeline.invalidate_targets();\n"
    "+        self.dirty = true;\n"
    "     }\n"
    "     pub fn is_dirty(&self) -> bool {\n"
    "         self.dirty\n"
    "     }";

// A new file: the old side is /dev/null and the hunk starts at -0,0, so every line carries a
// leading plus. It pairs with the staged entry of kind Added.
constexpr std::string_view pipeline_patch =
    "diff --git a/src/render/pipeline.rs b/src/render/pipeline.rs\n"
    "new file mode 100644\n"
    "index 0000000..3d9e6a1\n"
    "--- /dev/null\n"
    "+++ b/src/render/pipeline.rs\n"
    "@@ -0,0 +1,20 @@\n"
    "+use crate::gpu::Device;\n"
    "+use crate::render::builder::PipelineBuilder;\n"
    "+\n"
    "+/// How a frame is drawn: its stages, their shaders, targets and blending.\n"
    "+pub struct Pipeline {\n"
    "+    stages: Vec<Stage>,\n"
    "+    sample_count: u32,\n"
    "+}\n"
    "+\n"
    "+impl Pipeline {\n"
    "+    pub fn builder(device: &Device) -> PipelineBuilder {\n"
    "+        PipelineBuilder::new(device)\n"
    "+    }\n"
    "+\n"
    "+    pub fn invalidate_targets(&mut self) {\n"
    "+        for stage in &mut self.stages {\n"
    "+            stage.targets_dirty = true;\n"
    "+        }\n"
    "+    }\n"
    "+}";

// A rename: the header names the old path on the a side and the new one on the b side, followed by
// similarity and rename lines. The table below lists it under the new path only, and the
// repository builder attaches the old path itself.
constexpr std::string_view device_patch = "diff --git a/src/gpu/adapter.rs b/src/gpu/device.rs\n"
                                          "similarity index 92%\n"
                                          "rename from src/gpu/adapter.rs\n"
                                          "rename to src/gpu/device.rs\n"
                                          "index 6b1d2e0..c84f7a3 100644\n"
                                          "--- a/src/gpu/adapter.rs\n"
                                          "+++ b/src/gpu/device.rs\n"
                                          "@@ -1,6 +1,6 @@\n"
                                          " use std::sync::Arc;\n"
                                          " use wgpu::Instance;\n"
                                          "-pub struct Adapter {\n"
                                          "+pub struct Device {\n"
                                          "     inner: Arc<wgpu::Device>,\n"
                                          "     queue: wgpu::Queue,\n"
                                          "-    limits: wgpu::Limits,\n"
                                          "+    features: wgpu::Features,";

// An ordinary modification with one hunk, whose context lines begin with a space. This entry and
// the next two are unstaged.
constexpr std::string_view app_patch =
    "diff --git a/src/app.rs b/src/app.rs\n"
    "index 1c7b3f0..e25a8d4 100644\n"
    "--- a/src/app.rs\n"
    "+++ b/src/app.rs\n"
    "@@ -30,10 +30,11 @@ impl App {\n"
    "     pub fn run(mut self) -> Result<(), Error> {\n"
    "         let event_loop = EventLoop::new()?;\n"
    "-        let window = Window::new(&event_loop)?;\n"
    "-        let mut renderer = Renderer::new(&window)?;\n"
    "-        renderer.set_clear_color(Color::BLACK);\n"
    "+        let window = WindowBuilder::new()\n"
    "+            .with_title(\"renderer\")\n"
    "+            .build(&event_loop)?;\n"
    "+        let mut renderer = Renderer::with_scene(&window, self.scene.take())?;\n"
    "+        renderer.set_clear_color(self.config.clear_color);\n"
    "         event_loop.run(move |event, target| {\n"
    "             match event {\n"
    "                 Event::RedrawRequested => renderer.draw(),\n"
    "                 Event::Resized(size) => renderer.resize(size.width, size.height),\n"
    "                 _ => {}";

// One patch line is split across two literals. Adjacent literals join at compile time, so the
// parser sees a single line.
constexpr std::string_view cargo_patch = "diff --git a/Cargo.toml b/Cargo.toml\n"
                                         "index 2f4c8e1..9a0b7d3 100644\n"
                                         "--- a/Cargo.toml\n"
                                         "+++ b/Cargo.toml\n"
                                         "@@ -8,6 +8,7 @@ edition = \"2021\"\n"
                                         " [dependencies]\n"
                                         " bytemuck = { version = \"1.14\", features = "
                                         "[\"derive\"] }\n"
                                         " log = \"0.4\"\n"
                                         "-wgpu = \"0.19\"\n"
                                         "+wgpu = \"0.20\"\n"
                                         "+pollster = \"0.3\"\n"
                                         " winit = \"0.29\"\n"
                                         " glam = \"0.25\"";

// A deletion: the new side is /dev/null and every line of the hunk carries a leading minus,
// matching the unstaged Deleted entry.
constexpr std::string_view blit_patch =
    "diff --git a/src/legacy/blit.rs b/src/legacy/blit.rs\n"
    "deleted file mode 100644\n"
    "index 7c3e9b2..0000000\n"
    "--- a/src/legacy/blit.rs\n"
    "+++ /dev/null\n"
    "@@ -1,8 +0,0 @@\n"
    "-//! Copies a texture to the screen without going through the render pipeline.\n"
    "-use crate::gpu::Device;\n"
    "-\n"
    "-pub fn blit(device: &Device, source: &Texture, target: &Surface) {\n"
    "-    let encoder = device.create_command_encoder();\n"
    "-    encoder.copy_texture_to_surface(source, target);";

// Untracked files are shown as new-file patches too. The table marks them as not staged, so their
// diffs are stored on the unstaged side.
constexpr std::string_view rendering_doc_patch =
    "diff --git a/docs/rendering.md b/docs/rendering.md\n"
    "new file mode 100644\n"
    "index 0000000..5f2e8c1\n"
    "--- /dev/null\n"
    "+++ b/docs/rendering.md\n"
    "@@ -0,0 +1,12 @@\n"
    "+# Rendering\n"
    "+\n"
    "+Each frame runs through the pipeline in three passes:\n"
    "+\n"
    "+1. The scene pass draws every visible node into the colour target.\n"
    "+2. The blur pass, a compute shader, softens the bright parts.\n"
    "+3. The present pass copies the result to the window surface.\n"
    "+\n"
    "+## Caching\n"
    "+\n"
    "+Bind groups are cached per material between frames.";

// The last of the untracked patches. Like every text here, it ends without a line break after its
// final line.
constexpr std::string_view blur_shader_patch =
    "diff --git a/src/render/shaders/blur.wgsl b/src/render/shaders/blur.wgsl\n"
    "new file mode 100644\n"
    "index 0000000..a81c4f6\n"
    "--- /dev/null\n"
    "+++ b/src/render/shaders/blur.wgsl\n"
    "@@ -0,0 +1,10 @@\n"
    "+@group(0) @binding(0) var source: texture_2d<f32>;\n"
    "+@group(0) @binding(1) var output: texture_storage_2d<rgba8unorm, write>;\n"
    "+\n"
    "+@compute @workgroup_size(8, 8)\n"
    "+fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n"
    "+    let pixel = vec2<i32>(id.xy);\n"
    "+    let colour = textureLoad(source, pixel, 0);\n"
    "+    textureStore(output, pixel, colour * 0.5);\n"
    "+}";

// The order and paths must match the file lists built by the repository builder: three staged,
// three unstaged, then two untracked. The flag is true only for the first three, and it decides
// which diff side each parsed patch is stored under.
constexpr SamplePatch patches[] = {
    {"src/render/scene.rs", true, scene_patch},
    {"src/render/pipeline.rs", true, pipeline_patch},
    {"src/gpu/device.rs", true, device_patch},
    {"src/app.rs", false, app_patch},
    {"Cargo.toml", false, cargo_patch},
    {"src/legacy/blit.rs", false, blit_patch},
    {"docs/rendering.md", false, rendering_doc_patch},
    {"src/render/shaders/blur.wgsl", false, blur_shader_patch},
};

} // namespace

// The array converts to a span over its eight entries. The array has static storage, so the span
// never outlives it.
std::span<SamplePatch const> sample_patches()
{
    return patches;
}

} // namespace git_client
