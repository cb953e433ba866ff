import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Templates are compiled at build time: the page's content security policy forbids eval.
// "npm run build" passes --bypass-lock: several build folders build this one ui/ at once, each into its
// own --outDir, and Vite 8 would otherwise refuse every build but the first.
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    // A loaded machine can take several times the usual time; a limit is for a hung case, not a slow one.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
})
