import { createRoot } from 'react-dom/client';
import { LauncherScreen } from './screens/LauncherScreen.jsx';
import { fitStage, suppressContextMenu } from './stage/fitStage.js';
import './styles.css';

suppressContextMenu();
fitStage();
window.addEventListener('resize', () => fitStage());
createRoot(document.getElementById('root')).render(<LauncherScreen />);
