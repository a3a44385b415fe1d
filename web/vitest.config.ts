import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    // One browser per page-test file; the machine is shared, so keep the fan-out small.
    maxWorkers: 2,
    // Limits that only catch a hang: a page test on a machine busy with other builds can take
    // many times what it takes alone.
    testTimeout: 180000,
    hookTimeout: 180000,
  },
});
