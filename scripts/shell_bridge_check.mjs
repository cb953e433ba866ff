// Opens the interface through the loopback test bridge in Chromium (playwright-core) and runs one command
// through the page's internals. Usage: node shell_bridge_check.mjs <playwright-core dir> <url>
const [, , pwDir, url] = process.argv
const { chromium } = await import(pwDir + '/index.mjs')
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] })
try {
  const page = await browser.newPage()
  await page.goto(url)
  await page.waitForFunction(() => document.querySelector('#app') && document.querySelector('#app').children.length > 0, null, { timeout: 15000 })
  const info = await page.evaluate(() => window.__PARAVONIX_INTERNALS__.invoke('get_app_info_cmd', {}))
  const wrong = await page.evaluate(() => Promise.race([
    window.__PARAVONIX_INTERNALS__.invoke('get_app_info_cmd', {}, 'wrong').then(() => 'answered', () => 'rejected'),
    new Promise((r) => setTimeout(() => r('no answer'), 1000)),
  ]))
  console.log(JSON.stringify({ version: info.version, platform: info.platform, wrong }))
} finally {
  await browser.close()
}
