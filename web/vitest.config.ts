import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    // One browser per page-test file; the machine is shared, so keep the fan-out small.
    maxWorkers: 2,
    testTimeout: 30000,
    hookTimeout: 60000,
  },
});
