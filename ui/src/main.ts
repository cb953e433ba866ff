import { createApp } from 'vue'
import App from './App.vue'
import './styles/themes.css'
import './styles/app.css'

createApp(App).mount('#app')
