import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// Templates are compiled at build time: the page's content security policy forbids eval.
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
  },
})
