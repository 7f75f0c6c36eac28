import { createRoot } from 'react-dom/client';
import { LauncherRoot } from './LauncherRoot.jsx';
import './styles.css';

createRoot(document.getElementById('root')).render(<LauncherRoot />);
