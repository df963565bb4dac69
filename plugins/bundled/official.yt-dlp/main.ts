// The video-site plugin's entry module.
//
// This release declares the handler and the engine and answers every call with a clear
// failure, so the plugin loads, can be switched on and off, and takes no link by surprise.
// The resolver and the downloader that run yt-dlp come with the next release.
import { defineExtractor } from "@wendloft/sdk";

const notYet = "this release of the video plugin cannot download videos yet";

export default defineExtractor({
  handlers: {
    async video(_input, ctx) {
      ctx.fail("media.failed", { Detail: notYet });
      return [];
    },
  },
  engines: {
    video: {
      async start(_job, ctx) {
        ctx.fail("media.failed", { Detail: notYet });
      },
    },
  },
});
